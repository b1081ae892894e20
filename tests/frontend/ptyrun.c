/* Runs a program on a pseudo-terminal and talks to it as a user at the keyboard would.
   usage: ptyrun STEP... -- program [args...]
   Steps, in order:
     wait:TEXT   wait until the output since the previous wait holds TEXT (10 s at most)
     send:TEXT   type TEXT ("\n" in it is the Enter key)
     key:TEXT    type TEXT once the program is blocked in a read (a key for a read of keys)
     ctrl-c      type Ctrl+C (the terminal sends SIGINT to the program)
     sigint      send SIGINT to the program's process group directly
   These two first wait until the program is blocked in a read, as key: does.
   Afterwards the program's remaining output is read until it exits. The whole transcript goes
   to stdout, the terminal's CR LF line ends as LF alone. The exit status is the program's, 124
   when a wait timed out, 125 on set-up failures, 126 when the program was ended by a signal. */
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static char transcript[1 << 16];
static size_t used, mark;

/* Reads what is there within ms milliseconds; 0 at the end of output. */
static int pump(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r <= 0)
        return r < 0 && errno != EINTR ? 0 : 1;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
        return 0;  /* EIO once the program has closed the terminal */
    /* The terminal ends lines with CR LF; the transcript keeps the LF alone. */
    for (ssize_t i = 0; i < n && used + 1 < sizeof transcript; i++)
        if (buf[i] != '\r')
            transcript[used++] = buf[i];
    transcript[used] = '\0';
    return 1;
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Waits until the program sleeps in a read (the system call that /proc shows for its main
   thread is read, number 0 here), so that an interrupt reaches the read rather than the
   moment before it. Without /proc the wait is a short pause. */
static void await_read(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/syscall", (int)pid);
    double end = now() + 10;
    while (now() < end) {
        FILE *f = fopen(path, "r");
        if (f == NULL) {
            struct timespec settle = {0, 300000000};
            nanosleep(&settle, NULL);
            return;
        }
        char line[128] = "";
        int got = fgets(line, sizeof line, f) != NULL;
        fclose(f);
        if (got && strncmp(line, "0 ", 2) == 0)
            return;
        struct timespec pause = {0, 5000000};
        nanosleep(&pause, NULL);
    }
}

static void unescape(const char *in, char *out)
{
    for (; *in; in++) {
        if (in[0] == '\\' && in[1] == 'n') {
            *out++ = '\n';
            in++;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

int main(int argc, char **argv)
{
    int first = 1;
    while (first < argc && strcmp(argv[first], "--") != 0)
        first++;
    if (first + 1 >= argc) {
        fprintf(stderr, "usage: ptyrun STEP... -- program [args...]\n");
        return 125;
    }
    int fd;
    pid_t pid = forkpty(&fd, NULL, NULL, NULL);
    if (pid < 0) {
        perror("forkpty");
        return 125;
    }
    if (pid == 0) {
        /* A terminal session starts with every signal at its default and none blocked, even
           when this helper was started with SIGINT ignored (as a background job is). */
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, NULL);
        for (int sig = 1; sig < NSIG; sig++)
            signal(sig, SIG_DFL);
        execv(argv[first + 1], argv + first + 1);
        perror(argv[first + 1]);
        _exit(127);
    }
    int status = 0;
    for (int i = 1; i < first && status == 0; i++) {
        const char *step = argv[i];
        if (strncmp(step, "wait:", 5) == 0) {
            char want[256];
            unescape(step + 5, want);
            double end = now() + 10;
            while (strstr(transcript + mark, want) == NULL) {
                if (now() > end || !pump(fd, 100)) {
                    fprintf(stderr, "ptyrun: no [%s] in time\n", want);
                    status = 124;
                    break;
                }
            }
            if (status == 0)
                mark = (size_t)(strstr(transcript + mark, want) - transcript) + strlen(want);
        } else if (strncmp(step, "send:", 5) == 0) {
            char text[256];
            unescape(step + 5, text);
            if (write(fd, text, strlen(text)) < 0)
                status = 125;
        } else if (strncmp(step, "key:", 4) == 0) {
            char text[256];
            unescape(step + 4, text);
            await_read(pid);
            if (write(fd, text, strlen(text)) < 0)
                status = 125;
        } else if (strcmp(step, "ctrl-c") == 0) {
            await_read(pid);
            if (write(fd, "\003", 1) < 0)
                status = 125;
        } else if (strcmp(step, "sigint") == 0) {
            await_read(pid);
            kill(-pid, SIGINT);
        } else {
            fprintf(stderr, "ptyrun: unknown step [%s]\n", step);
            status = 125;
        }
    }
    if (status != 0)
        kill(pid, SIGKILL);
    /* The output ends once the program has exited and the terminal has no writer left. */
    double end = now() + 10;
    while (now() < end && pump(fd, 100))
        ;
    int ws = 0;
    pid_t done;
    while ((done = waitpid(pid, &ws, WNOHANG)) == 0 && now() < end) {
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
    }
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &ws, 0);
        if (status == 0)
            status = 124;
    }
    fwrite(transcript, 1, used, stdout);
    if (status != 0)
        return status;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 126;
}
