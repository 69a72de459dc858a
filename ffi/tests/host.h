/* Small helpers for the C tests, which use the library as a host application would. */
#ifndef OSTRIVEL_TEST_HOST_H
#define OSTRIVEL_TEST_HOST_H

#include <stddef.h>
#include <stdint.h>

/* Reads a whole file; returns NULL when it cannot be read. The caller frees the block. */
uint8_t* read_file(const char* path, size_t* len);

/* Records a failed check and continues. */
void check(int condition, const char* what, const char* file, int line);
#define CHECK(cond) check((cond), #cond, __FILE__, __LINE__)
/* Records that checks could not run because an outside tool is missing, and says so. */
void skip(const char* why);
/* Exit status for the test program: 0 when every check passed, 1 when one failed, and 77
 * (skipped) when none failed but a tool was missing. */
int test_result(void);

/* A PDF file of the given object bodies (object i + 1 is objects[i]) with its cross-reference
 * table and a trailer whose /Root is object 1; the caller frees it. */
uint8_t* assemble_pdf(const char* const* objects, size_t count, size_t* len);

/* True when both strings are present and equal. */
int same_text(const char* a, const char* b);

#endif
