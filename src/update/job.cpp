#include "update/job.h"

#include <pthread.h>

int UPDATE_InitMutex() { return 0; }

int FUNC_CreateThread(void* (*routine)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return -1;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, routine, argument);
    pthread_attr_destroy(&attributes);
    return result == 0 ? 0 : -1;
}

// The package job arrives with the job issue; until then a package request fails.
void* UPDATE_LoadUpdate(void* request) {
    (void)request;
    return nullptr;
}

int UPDATE_Watch() { return -1; }
