/* The automation strings that the libraries' C interfaces hand out, as one shared library
 * (libplatform_olestr.so) that every deliverable and every host links: a string is allocated by one
 * module and freed by another, so both must reach the same allocator. A string is length-prefixed
 * UTF-16: the 32-bit byte length sits just before the characters, which end with a NUL, and the
 * handle points at the characters. Usable from C and C++. */
#ifndef PLATFORM_COM_OLESTR_H
#define PLATFORM_COM_OLESTR_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define PLATFORM_OLESTR_API __attribute__((visibility("default")))
#else
#define PLATFORM_OLESTR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A new string holding `text` up to its NUL; null for a null text or when memory runs out. */
PLATFORM_OLESTR_API char16_t* SysAllocString(const char16_t* text);
/* A new string of `length` units copied from `text` (zero-filled when `text` is null); null when
 * memory runs out or the length does not fit the 32-bit byte count. */
PLATFORM_OLESTR_API char16_t* SysAllocStringLen(const char16_t* text, uint32_t length);
/* Frees a string that one of the functions above (in any module) returned; null is ignored. */
PLATFORM_OLESTR_API void SysFreeString(char16_t* s);
/* Length in UTF-16 units; 0 for null. */
PLATFORM_OLESTR_API uint32_t SysStringLen(const char16_t* s);

#ifdef __cplusplus
}
#endif

#endif
