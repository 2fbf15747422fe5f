/* The baseline of the start-up benchmark: a C program that prints one line. */
#include <stdio.h>

int main(void) {
  puts("vantle 0.2.1");
  return 0;
}
