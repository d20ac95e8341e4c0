// The one way the digesting threads wait for each other.
//
// A WaitPoint is a mutex and the condition variable that sleeps on it.  The
// state that threads wait for is guarded by that mutex: it is changed only
// inside `change`, and a waiter looks at it only inside the predicate that
// `wait` calls with the mutex held, in a loop around the sleep.  So a change
// made while a waiter is between its look and its sleep cannot be missed:
// the changer cannot take the mutex until the waiter sleeps.
//
// `change` may be told when to wake (`wakes`, looked at under the mutex after
// the change): it must hold whenever the change can have made a waiter's
// predicate true, and the simple way to keep that is to pass the waiter's own
// predicate.  A waiter's predicate must stay true once it holds, until the
// waiter itself changes the state (a condition that later changes could undo
// could be missed between the wake and the waiter's look).
//
// The wake-up is sent after the mutex is let go: the change is made under it,
// so a waiter either saw the change in its look or is asleep by the time the
// notice comes, and a woken thread does not at once block on a mutex that the
// changer still holds.
//
// Several points may guard one state with one mutex (`share_mutex_of`),
// each with its own condition variable: a thread sleeps on the point of what
// it waits for, and a change is made through the point whose waiters it may
// wake, so that a change wakes only the threads that wait for it.  Any
// point of the set may read the state.
//
// A waiter may look `spins` times, yielding between looks, before it sleeps:
// a hand-over that comes within microseconds then costs no sleep and no
// wake-up.  Spinning is done here and nowhere else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pipeline_hooks.h"

class WaitPoint {
public:
    WaitPoint() = default;
    WaitPoint(const WaitPoint&) = delete;
    WaitPoint& operator=(const WaitPoint&) = delete;

    // This point's state is guarded by `owner`'s mutex from now on (or, with
    // `owner` this point itself, by its own again).  Only while no thread
    // uses either point.
    void share_mutex_of(WaitPoint& owner) { mutex_ = &owner == this ? &own_mutex_ : owner.mutex_; }

    // Returns once `ready()` holds.
    template <typename Ready>
    void wait(Ready ready, int spins = 0) {
        std::unique_lock<std::mutex> hold(*mutex_);
        if (spun(hold, ready, spins)) return;
        PIPELINE_HOOK(HOOK_SLEEP);
        while (!ready()) changed_.wait(hold);
        PIPELINE_HOOK(HOOK_WOKEN);
    }

    // Waits until `ready()` holds, then makes `apply()` under the same hold
    // of the mutex and wakes every waiter: a claim that no other thread can
    // make between the look and the change.
    template <typename Ready, typename Change>
    void wait_then_change(Ready ready, Change apply) {
        std::unique_lock<std::mutex> hold(*mutex_);
        if (!ready()) {
            PIPELINE_HOOK(HOOK_SLEEP);
            while (!ready()) changed_.wait(hold);
            PIPELINE_HOOK(HOOK_WOKEN);
        }
        apply();
        PIPELINE_HOOK(HOOK_NOTIFY);
        changed_.notify_all();
    }

    // As wait, but gives up at `deadline`: whether `ready()` holds.
    template <typename Ready>
    bool wait_until(Ready ready, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(*mutex_);
        PIPELINE_HOOK(HOOK_SLEEP);
        while (!ready()) {
            if (changed_.wait_until(hold, deadline) == std::cv_status::timeout) return ready();
        }
        PIPELINE_HOOK(HOOK_WOKEN);
        return true;
    }

    // Makes `apply()` under the mutex and wakes every waiter.
    template <typename Change>
    void change(Change apply) {
        PIPELINE_HOOK(HOOK_CHANGE);
        {
            std::lock_guard<std::mutex> hold(*mutex_);
            apply();
        }
        PIPELINE_HOOK(HOOK_NOTIFY);
        changed_.notify_all();
    }

    // Makes `apply()` under the mutex and wakes the waiters when `wakes()`
    // then holds (see above).
    template <typename Change, typename Wakes>
    void change(Change apply, Wakes wakes) {
        PIPELINE_HOOK(HOOK_CHANGE);
        bool wake;
        {
            std::lock_guard<std::mutex> hold(*mutex_);
            apply();
            wake = wakes();
        }
        PIPELINE_HOOK(HOOK_NOTIFY);
        if (wake) changed_.notify_all();
    }

    // What `look()` returns, read under the mutex.
    template <typename Look>
    auto read(Look look) {
        PIPELINE_HOOK(HOOK_STEP);
        std::lock_guard<std::mutex> hold(*mutex_);
        return look();
    }

private:
    template <typename Ready>
    bool spun(std::unique_lock<std::mutex>& hold, Ready& ready, int spins) {
        for (int i = 0; i < spins; ++i) {
            if (ready()) return true;
            hold.unlock();
            PIPELINE_HOOK(HOOK_SPIN);
            std::this_thread::yield();
            hold.lock();
        }
        return ready();
    }

    std::mutex own_mutex_;
    std::mutex* mutex_ = &own_mutex_;
    std::condition_variable changed_;
};
