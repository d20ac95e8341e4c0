/* A FUSE file system of one read-only file whose reads fail with EIO past a
 * given offset: the fault of a disk that stops delivering half-way.
 *
 *   eiofs MOUNTPOINT NAME SOURCE FAIL_AFTER [FUSE options]
 *
 * MOUNTPOINT shows one file NAME with the bytes (and the length) of the file
 * SOURCE as it was at start-up.  A read wholly before FAIL_AFTER gets its
 * bytes; one that reaches past it gets the bytes before FAIL_AFTER, and any
 * read that starts at or beyond it fails with EIO.  FAIL_AFTER -1: no read
 * fails.  The server runs in the foreground on one thread; it ends when the
 * file system is unmounted (fusermount3 -u MOUNTPOINT) or on SIGTERM. */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* g_name;      /* the one file's name, without a slash */
static int g_source = -1;       /* the source file, read with pread */
static off_t g_size;            /* its length at start-up */
static long long g_fail_after;  /* first offset that fails; -1: none */

static int is_the_file(const char* path) { return path[0] == '/' && strcmp(path + 1, g_name) == 0; }

static int eio_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!is_the_file(path)) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = g_size;
    return 0;
}

static int eio_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                       enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, g_name, NULL, 0, 0);
    return 0;
}

static int eio_open(const char* path, struct fuse_file_info* fi) {
    if (!is_the_file(path)) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    /* Every read reaches this server: no page cache hides a failure. */
    fi->direct_io = 1;
    return 0;
}

static int eio_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)fi;
    if (!is_the_file(path)) return -ENOENT;
    if (g_fail_after >= 0) {
        if (offset >= g_fail_after) return -EIO;
        if ((long long)size > g_fail_after - offset) size = (size_t)(g_fail_after - offset);
    }
    if (offset >= g_size) return 0;
    if ((off_t)size > g_size - offset) size = (size_t)(g_size - offset);
    ssize_t got = pread(g_source, buf, size, offset);
    return got < 0 ? -errno : (int)got;
}

static const struct fuse_operations EIO_OPERATIONS = {
    .getattr = eio_getattr,
    .open = eio_open,
    .read = eio_read,
    .readdir = eio_readdir,
};

int main(int argc, char* argv[]) {
    if (argc < 5) {
        fprintf(stderr, "usage: eiofs MOUNTPOINT NAME SOURCE FAIL_AFTER [FUSE options]\n");
        return 2;
    }
    g_name = argv[2];
    g_source = open(argv[3], O_RDONLY);
    struct stat st;
    if (g_source < 0 || fstat(g_source, &st) != 0) {
        perror(argv[3]);
        return 1;
    }
    g_size = st.st_size;
    g_fail_after = strtoll(argv[4], NULL, 10);

    /* fuse_main's own arguments: program, mount point, foreground, one
     * thread, then whatever the caller added. */
    char* fuse_argv[64];
    int fuse_argc = 0;
    fuse_argv[fuse_argc++] = argv[0];
    fuse_argv[fuse_argc++] = argv[1];
    fuse_argv[fuse_argc++] = "-f";
    fuse_argv[fuse_argc++] = "-s";
    for (int i = 5; i < argc && fuse_argc < 63; ++i) fuse_argv[fuse_argc++] = argv[i];
    fuse_argv[fuse_argc] = NULL;
    return fuse_main(fuse_argc, fuse_argv, &EIO_OPERATIONS, NULL);
}
