/* Runs a command and prints its exit status and the CPU time it used, user
 * and system, in milliseconds: "status 1 user 1.234 sys 0.567 total 1.801"
 * on standard error (status -1 when a signal ended it). */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static double ms(struct timeval t) { return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3; }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: rusage COMMAND [ARG...]\n");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  fprintf(stderr, "status %d user %.3f sys %.3f total %.3f\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          ms(usage.ru_utime), ms(usage.ru_stime), ms(usage.ru_utime) + ms(usage.ru_stime));
  return 0;
}
