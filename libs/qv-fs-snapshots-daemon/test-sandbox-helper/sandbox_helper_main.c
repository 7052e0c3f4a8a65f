/* A statically linked program for the tests of sandboxed launches: it runs
 * inside a bare chroot directory and tells what it was started as.
 *
 *   report        prints its ids, groups, directory, argv and environment
 *   echo          copies standard input to standard output until its end
 *   late-output   reads standard input to its end, then prints and waits
 *   size-on-input reads one line, then prints its terminal's size
 *   wait          waits for a signal that ends it
 *   cat NAME      prints the file NAME, looked up from its directory
 */
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern char** environ;

static void report(int argc, char** argv) {
  gid_t groups[64];
  int count = getgroups(64, groups);
  char directory[4096];
  printf("uid=%u euid=%u gid=%u egid=%u\n", (unsigned)getuid(), (unsigned)geteuid(),
         (unsigned)getgid(), (unsigned)getegid());
  printf("groups=");
  for (int index = 0; index < count; ++index)
    printf(index == 0 ? "%u" : ",%u", (unsigned)groups[index]);
  printf("\ncwd=%s\n", getcwd(directory, sizeof directory) ? directory : "?");
  for (int index = 0; index < argc; ++index)
    printf("argv[%d]=%s\n", index, argv[index]);
  for (char** entry = environ; *entry != NULL; ++entry)
    printf("env=%s\n", *entry);
}

static void drain(int copy) {
  char buffer[4096];
  ssize_t got;
  while ((got = read(0, buffer, sizeof buffer)) > 0)
    if (copy && write(1, buffer, (size_t)got) != got)
      return;
}

int main(int argc, char** argv) {
  const char* action = argc > 1 ? argv[1] : "report";
  setvbuf(stdout, NULL, _IONBF, 0);
  if (strcmp(action, "report") == 0) {
    report(argc, argv);
  } else if (strcmp(action, "echo") == 0) {
    drain(1);
  } else if (strcmp(action, "late-output") == 0) {
    drain(0);
    for (;;) {
      if (write(1, "late\n", 5) < 0)
        return 1;
      pause();
    }
  } else if (strcmp(action, "size-on-input") == 0) {
    char line[256];
    if (fgets(line, sizeof line, stdin) == NULL)
      return 1;
    struct winsize size;
    memset(&size, 0, sizeof size);
    ioctl(0, TIOCGWINSZ, &size);
    printf("rows=%u cols=%u\n", (unsigned)size.ws_row, (unsigned)size.ws_col);
  } else if (strcmp(action, "cat") == 0 && argc > 2) {
    FILE* file = fopen(argv[2], "r");
    if (file == NULL) {
      printf("cannot open %s\n", argv[2]);
      return 1;
    }
    int byte;
    while ((byte = fgetc(file)) != EOF)
      putchar(byte);
    fclose(file);
  } else if (strcmp(action, "wait") == 0) {
    for (;;)
      pause();
  } else {
    fprintf(stderr, "unknown action %s\n", action);
    return 2;
  }
  return 0;
}
