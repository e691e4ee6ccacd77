/* A file system on which no lock works (NFS without its lock service, some
   network and FUSE mounts), for the start-up tests: preloaded into the
   program, every flock answers ENOLCK. */
#include <errno.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  errno = ENOLCK;
  return -1;
}
