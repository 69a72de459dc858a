/* Checks that ostrivel_last_error is kept per thread over 20 rounds: one thread fails and keeps
   its message, while a second, kept in step by a two-party barrier, sees none until its own open
   fails, and each new thread starts with none. The main thread's message from its NULL save must
   outlast every round. The macro, set before the headers, exposes POSIX barriers. */
#define _POSIX_C_SOURCE 200809L
/* The last error belongs to its thread. */
#include <pthread.h>
#include <stddef.h>

#include "host.h"
#include "ostrivel.h"

static pthread_barrier_t barrier;

static void* failing_thread(void* arg) {
    (void)arg;
    CHECK(ostrivel_page_count(NULL) == -1);
    pthread_barrier_wait(&barrier); /* the other thread checks now */
    /* This wait holds the failing thread until the other thread has set its own message. */
    pthread_barrier_wait(&barrier);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));
    return NULL;
}

static void* quiet_thread(void* arg) {
    (void)arg;
    pthread_barrier_wait(&barrier);
    CHECK(ostrivel_last_error() == NULL);
    CHECK(ostrivel_open(NULL, 0, NULL) == NULL);
    CHECK(same_text(ostrivel_last_error(), "Empty or NULL PDF input buffer"));
    pthread_barrier_wait(&barrier);
    return NULL;
}

static void* fresh_thread(void* arg) {
    (void)arg;
    CHECK(ostrivel_last_error() == NULL);
    return NULL;
}

int main(void) {
    pthread_t a, b, c;
    int round;
    CHECK(ostrivel_save(NULL, 0).data == NULL);
    for (round = 0; round < 20; ++round) {
        pthread_barrier_init(&barrier, NULL, 2);
        pthread_create(&a, NULL, failing_thread, NULL);
        pthread_create(&b, NULL, quiet_thread, NULL);
        pthread_join(a, NULL);
        pthread_join(b, NULL);
        pthread_barrier_destroy(&barrier);
        pthread_create(&c, NULL, fresh_thread, NULL);
        pthread_join(c, NULL);
    }
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));
    return test_result();
}
