/* Preloaded into the service by bench/run.sh: counts the bytes that pass
 * through memcpy and memmove (the calls the compiler makes for std::copy,
 * std::string and std::vector copies) and through memset, in calls of at least
 * 64 KiB, which are pixel buffers rather than headers or JSON. On SIGUSR1 it
 * appends "copied=B copies=N zeroed=Z" to the file named by QORV_COPY_LOG. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kLarge = 64 * 1024 };

typedef void* (*CopyFn)(void*, const void*, size_t);
typedef void* (*SetFn)(void*, int, size_t);

static CopyFn realMemcpy;
static CopyFn realMemmove;
static SetFn realMemset;
static atomic_uint_fast64_t copied;
static atomic_uint_fast64_t copies;
static atomic_uint_fast64_t zeroed;
static int logFd = -1;

static void count(size_t n) {
  if (n >= kLarge) {
    atomic_fetch_add(&copied, n);
    atomic_fetch_add(&copies, 1);
  }
}

/* Used only until the constructor has found the real functions (dlsym may
 * itself copy); volatile keeps the compiler from turning them into calls. */
static void* slowMove(void* d, const void* s, size_t n) {
  volatile unsigned char* to = d;
  const unsigned char* from = s;
  if (to < from)
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  else
    for (size_t i = n; i > 0; --i) to[i - 1] = from[i - 1];
  return d;
}

static void* slowSet(void* d, int c, size_t n) {
  volatile unsigned char* to = d;
  for (size_t i = 0; i < n; ++i) to[i] = (unsigned char)c;
  return d;
}

void* memcpy(void* d, const void* s, size_t n) {
  count(n);
  return realMemcpy ? realMemcpy(d, s, n) : slowMove(d, s, n);
}

void* memmove(void* d, const void* s, size_t n) {
  count(n);
  return realMemmove ? realMemmove(d, s, n) : slowMove(d, s, n);
}

void* memset(void* d, int c, size_t n) {
  if (n >= kLarge) atomic_fetch_add(&zeroed, n);
  return realMemset ? realMemset(d, c, n) : slowSet(d, c, n);
}

static char* putNumber(char* p, const char* label, uint64_t value) {
  while (*label) *p++ = *label++;
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) *p++ = digits[--n];
  return p;
}

static void report(int signal) {
  (void)signal;
  char line[128];
  char* p = putNumber(line, "copied=", atomic_load(&copied));
  p = putNumber(p, " copies=", atomic_load(&copies));
  p = putNumber(p, " zeroed=", atomic_load(&zeroed));
  *p++ = '\n';
  if (logFd >= 0) (void)!write(logFd, line, (size_t)(p - line));
}

__attribute__((constructor)) static void start(void) {
  CopyFn copy = (CopyFn)dlsym(RTLD_NEXT, "memcpy");
  CopyFn move = (CopyFn)dlsym(RTLD_NEXT, "memmove");
  SetFn set = (SetFn)dlsym(RTLD_NEXT, "memset");
  realMemcpy = copy;
  realMemmove = move;
  realMemset = set;
  const char* path = getenv("QORV_COPY_LOG");
  if (path) logFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  signal(SIGUSR1, report);
}
