// Points where a digesting thread publishes, waits or wakes.  In the stress
// test's build (LUMO_PIPELINE_HOOKS) each calls the test's pipeline_hook,
// which stretches the windows between them with random yields and sleeps;
// in the programs they are nothing.
#pragma once

enum PipelineHook {
    HOOK_CHANGE,   // about to change waited-for state
    HOOK_NOTIFY,   // changed it, about to wake the waiters
    HOOK_SPIN,     // a waiter between two looks
    HOOK_SLEEP,    // a waiter about to sleep
    HOOK_WOKEN,    // a waiter whose wait is over
    HOOK_STEP,     // a thread between two steps of its own (a read, a feed, a stop poll)
    HOOK_COUNT
};

// Who a thread is, for the stress test's report of a run that hangs.
enum PipelineRole { ROLE_CALLER, ROLE_READER, ROLE_DIGESTER, ROLE_HELPER, ROLE_GROUP_DIGESTER };

#ifdef LUMO_PIPELINE_HOOKS
void pipeline_hook(PipelineHook where);
void pipeline_hook_thread(PipelineRole role, int index);
#define PIPELINE_HOOK(where) pipeline_hook(where)
#define PIPELINE_THREAD(role, index) pipeline_hook_thread(role, index)
#else
#define PIPELINE_HOOK(where) ((void)0)
#define PIPELINE_THREAD(role, index) ((void)0)
#endif
