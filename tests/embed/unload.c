/* A host that loads the library at run time, as hostcheck does, runs a program that sets
   signal handlers and uses the clock, then finalises and unloads it. The library must really
   go away, and nothing may point into it afterwards: every signal has the disposition it had
   before (or a plain default or ignore), no thread of the library is left, and the exit
   handlers that run when this program ends are none of the library's. With the argument
   "threads" the program also starts a thread: a thread of the library may still run its code
   after shut-down, so the library must then stay mapped. */
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char plain_script[] =
    "import signal, time\n"
    "signal.signal(signal.SIGINT, lambda s, f: None)\n"
    "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
    "time.sleep(0.01)\n";

static const char thread_script[] =
    "import thread\n"
    "lock = thread.allocate_lock()\n"
    "lock.acquire()\n"
    "thread.start_new_thread(lock.release, ())\n"
    "lock.acquire()\n";

static int count_threads(void)
{
    DIR *d = opendir("/proc/self/task");
    int n = 0;
    struct dirent *e;
    if (d == NULL)
        return -1;
    while ((e = readdir(d)) != NULL)
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

int main(int argc, char **argv)
{
    static char home[] = HALVET_BUILD_DIR;
    int threads_mode = argc > 1 && strcmp(argv[1], "threads") == 0;
    struct sigaction before[NSIG], after;
    int failures = 0;
    for (int s = 1; s < NSIG; s++)
        sigaction(s, NULL, &before[s]);
    int threads = count_threads();

    void *lib = dlopen(HALVET_BUILD_DIR "/libhalvet28.so", RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "FAIL: load: %s\n", dlerror());
        return 1;
    }
    void (*set_home)(char *) = (void (*)(char *))dlsym(lib, "Ov_SetOrvaneHome");
    void (*initialize)(void) = (void (*)(void))dlsym(lib, "Ov_Initialize");
    int (*run)(const char *) = (int (*)(const char *))dlsym(lib, "OvRun_SimpleString");
    void (*finalize)(void) = (void (*)(void))dlsym(lib, "Ov_Finalize");
    set_home(home);
    initialize();
    if (run(plain_script) != 0 || (threads_mode && run(thread_script) != 0)) {
        fprintf(stderr, "FAIL: the program raised\n");
        failures++;
    }
    finalize();
    dlclose(lib);

    void *still = dlopen(HALVET_BUILD_DIR "/libhalvet28.so", RTLD_NOW | RTLD_NOLOAD);
    if (!threads_mode && still != NULL) {
        fprintf(stderr, "FAIL: the library is still loaded\n");
        failures++;
    }
    if (threads_mode && still == NULL) {
        fprintf(stderr, "FAIL: the library went away after it had started a thread\n");
        failures++;
    }
    for (int s = 1; s < NSIG; s++) {
        if (sigaction(s, NULL, &after) != 0)
            continue;
        /* A disposition (default, ignore) points nowhere; a handler must be the host's. */
        if (after.sa_handler != SIG_DFL && after.sa_handler != SIG_IGN &&
            after.sa_handler != before[s].sa_handler) {
            fprintf(stderr, "FAIL: signal %d keeps a handler of the library\n", s);
            failures++;
        }
    }
    /* A thread that has done its work may still be on its way out: give it a moment. */
    for (int i = 0; i < 500 && count_threads() != threads; i++)
        usleep(10000);
    if (count_threads() != threads) {
        fprintf(stderr, "FAIL: %d threads before, %d after\n", threads, count_threads());
        failures++;
    }
    return failures != 0;
}
