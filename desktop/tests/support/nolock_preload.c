/* A file system on which no lock works (NFS without its lock service, some
   network and FUSE mounts), for the start-up tests: preloaded into the
   program, every flock answers ENOLCK. With TARN_TEST_LOCKS_GRANTED set in
   the environment, every flock succeeds instead: a lock that keeps nothing
   apart, as NFS's emulation of flock by a lock of the whole process does
   between the threads of one process. */
#include <errno.h>
#include <stdlib.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  if (getenv("TARN_TEST_LOCKS_GRANTED")) return 0;
  errno = ENOLCK;
  return -1;
}
