/* Starts a program in a crafted environment: a name given twice, an entry without "=" and a
   name in mixed case, and nothing else. Built with START_PROGRAM naming the program, which
   gets this starter's arguments; otherwise the first argument names it.
   usage: envstart [program] args... */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    static char *const crafted[] = {"X=1", "X=2", "NOEQ", "Mixed=3", NULL};
#ifdef START_PROGRAM
    const char *program = START_PROGRAM;
    argv[0] = (char *)program;
#else
    if (argc < 2) {
        fprintf(stderr, "usage: envstart program [args...]\n");
        return 2;
    }
    const char *program = argv[1];
    argv++;
#endif
    (void)argc;
    execve(program, argv, crafted);
    perror(program);
    return 127;
}
