/* Runs several commands in turn, each once per round, for many rounds, so
 * that a drift of the machine's load touches every command alike. Prints
 * one line per run: "ROUND INDEX WALL_NS CPU_NS" (CPU: user + system of
 * the child). The commands come from a file, one per line, words split at
 * spaces; a first word "<FILE" feeds FILE to the command's standard input.
 * Standard output and error of the commands go to /dev/null.
 * Usage: interleave COMMANDS_FILE ROUNDS WARMUP_ROUNDS */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_COMMANDS 64
#define MAX_WORDS 32

struct command {
  char* input;
  char* argv[MAX_WORDS + 1];
};

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int run(const struct command* c, long long* wall, long long* cpu) {
  const long long start = now_ns();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return -1;
  }
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    const int in = open(c->input ? c->input : "/dev/null", O_RDONLY);
    if (out < 0 || in < 0) {
      _exit(126);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(c->argv[0], c->argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return -1;
  }
  *wall = now_ns() - start;
  *cpu = ((long long)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
         ((long long)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: interleave COMMANDS_FILE ROUNDS WARMUP_ROUNDS\n", stderr);
    return 2;
  }
  FILE* f = fopen(argv[1], "r");
  if (f == NULL) {
    perror(argv[1]);
    return 2;
  }
  static struct command commands[MAX_COMMANDS];
  int count = 0;
  char* line = NULL;
  size_t size = 0;
  while (count < MAX_COMMANDS && getline(&line, &size, f) > 0) {
    line[strcspn(line, "\n")] = '\0';
    if (line[0] == '\0') {
      continue;
    }
    struct command* c = &commands[count];
    char* copy = strdup(line);
    int words = 0;
    for (char* word = strtok(copy, " "); word != NULL && words < MAX_WORDS; word = strtok(NULL, " ")) {
      if (words == 0 && c->input == NULL && word[0] == '<') {
        c->input = word + 1;
        continue;
      }
      c->argv[words++] = word;
    }
    c->argv[words] = NULL;
    if (words > 0) {
      ++count;
    }
  }
  fclose(f);
  const int rounds = atoi(argv[2]);
  const int warmup = atoi(argv[3]);
  for (int r = -warmup; r < rounds; ++r) {
    for (int i = 0; i < count; ++i) {
      long long wall = 0;
      long long cpu = 0;
      if (run(&commands[i], &wall, &cpu) < 0) {
        return 1;
      }
      if (r >= 0) {
        printf("%d %d %lld %lld\n", r, i, wall, cpu);
      }
    }
  }
  return 0;
}
