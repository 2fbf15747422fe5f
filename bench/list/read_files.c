/* The floor of `vantle list`: a C program that lists a directory and opens
 * and reads every "*.json" file in it to its end, then prints one line.
 * Usage: read_files DIR */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: read_files DIR\n", stderr);
    return 2;
  }
  DIR* dir = opendir(argv[1]);
  if (dir == NULL) {
    perror(argv[1]);
    return 1;
  }
  static char buf[65536];
  long long bytes = 0;
  int files = 0;
  for (struct dirent* e = readdir(dir); e != NULL; e = readdir(dir)) {
    const size_t n = strlen(e->d_name);
    if (n < 6 || strcmp(e->d_name + n - 5, ".json") != 0) {
      continue;
    }
    const int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    for (;;) {
      const ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) {
        break;
      }
      bytes += got;
    }
    close(fd);
    ++files;
  }
  closedir(dir);
  printf("%d files, %lld bytes\n", files, bytes);
  return 0;
}
