/* A read-only FUSE file system that mirrors one folder and injects faults
 * into the reads of chosen files.
 *
 *   faultfs BACKING MOUNTPOINT [NAME=eio@BYTES | NAME=hang@BYTES]... [-- FUSE OPTIONS]
 *
 * Every regular file of BACKING (one level, no subfolders) appears under
 * MOUNTPOINT with its bytes.  A file named by an eio rule reads normally up
 * to BYTES and fails with EIO for any read that reaches past them; a hang
 * rule makes such a read wait until the reader is interrupted (interrupts
 * are on, so that a signal that ends the reader also ends its read).
 * The server runs in the foreground, one thread per request.
 *
 * Built by the tests on demand: cc faultfs.c $(pkg-config --cflags --libs fuse3)
 */
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#define RULE_CAP 32

struct rule {
    char name[256];
    int hang;
    long long bytes;
};

static char backing[PATH_MAX];
static struct rule rules[RULE_CAP];
static int rule_count;

static int backing_path(const char* path, char* out, size_t cap) {
    int n = snprintf(out, cap, "%s%s", backing, path);
    return n > 0 && (size_t)n < cap;
}

static const struct rule* rule_of(const char* path) {
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    for (int i = 0; i < rule_count; ++i)
        if (strcmp(rules[i].name, name) == 0) return &rules[i];
    return NULL;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    char full[PATH_MAX];
    if (!backing_path(path, full, sizeof full)) return -ENAMETOOLONG;
    if (lstat(full, st) != 0) return -errno;
    st->st_mode &= ~0222u;
    return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    char full[PATH_MAX];
    if (!backing_path(path, full, sizeof full)) return -ENAMETOOLONG;
    DIR* dir = opendir(full);
    if (!dir) return -errno;
    struct dirent* e;
    while ((e = readdir(dir)) != NULL) fill(buf, e->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    char full[PATH_MAX];
    if (!backing_path(path, full, sizeof full)) return -ENAMETOOLONG;
    int fd = open(full, O_RDONLY);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1; /* every read reaches the server: no page cache hides a fault */
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    const struct rule* r = rule_of(path);
    if (r && (long long)offset + (long long)size > r->bytes) {
        if ((long long)offset < r->bytes) {
            size = (size_t)(r->bytes - (long long)offset); /* the good part first, the fault next time */
        } else if (r->hang) {
            /* Until the reader gives up (a signal, sent on as an interrupt:
             * interrupts are on) or the file system goes. */
            while (!fuse_interrupted()) usleep(10000);
            return -EINTR;
        } else {
            return -EIO;
        }
    }
    ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->intr = 1; /* a reader's signal reaches a hanging read as an interrupt */
    cfg->direct_io = 1;
    return NULL;
}

static const struct fuse_operations ops = {
    .init = fs_init,
    .getattr = fs_getattr,
    .open = fs_open,
    .read = fs_read,
    .release = fs_release,
    .readdir = fs_readdir,
};

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: faultfs BACKING MOUNTPOINT [NAME=eio@BYTES|NAME=hang@BYTES]... [-- FUSE OPTIONS]\n");
        return 2;
    }
    if (!realpath(argv[1], backing)) {
        perror(argv[1]);
        return 2;
    }
    int i = 3;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        char* eq = strrchr(argv[i], '=');
        char* at = eq ? strchr(eq, '@') : NULL;
        if (!eq || !at || rule_count == RULE_CAP || (size_t)(eq - argv[i]) >= sizeof rules[0].name) {
            fprintf(stderr, "faultfs: bad rule %s\n", argv[i]);
            return 2;
        }
        struct rule* r = &rules[rule_count++];
        memcpy(r->name, argv[i], (size_t)(eq - argv[i]));
        r->name[eq - argv[i]] = '\0';
        r->hang = strncmp(eq + 1, "hang@", 5) == 0;
        r->bytes = atoll(at + 1);
    }
    /* fuse_main's own arguments: program, mount point, foreground, then the rest. */
    char* fargv[64];
    int fargc = 0;
    fargv[fargc++] = argv[0];
    fargv[fargc++] = argv[2];
    fargv[fargc++] = "-f";
    fargv[fargc++] = "-oro,default_permissions,allow_other";
    if (i < argc) ++i;
    for (; i < argc && fargc < 63; ++i) fargv[fargc++] = argv[i];
    fargv[fargc] = NULL;
    return fuse_main(fargc, fargv, &ops, NULL);
}
