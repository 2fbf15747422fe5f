/* Runs a program with a file as its standard input: hyperfine 1.15 has no
 * option for that, and a shell would add its own start-up to the figure.
 * Usage: stdin_from FILE PROGRAM [ARGS...] */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: stdin_from FILE PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || dup2(fd, 0) < 0) {
    perror(argv[1]);
    return 2;
  }
  if (fd != 0) {
    close(fd);
  }
  execv(argv[2], argv + 2);
  perror(argv[2]);
  return 127;
}
