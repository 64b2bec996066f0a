/* Linkage of the vesk interface. Hosts of the shared library include this
   through vesk.h and need define nothing; a host of the Windows DLL gets
   dllimport so it can read and write the exported variables. */
#ifndef VESK_EXPORT_H
#define VESK_EXPORT_H

#if defined(_WIN32)
#  if defined(VESK_BUILDING)
#    define VESK_API __declspec(dllexport)
#  elif defined(VESK_STATIC)
#    define VESK_API
#  else
#    define VESK_API __declspec(dllimport)
#  endif
#elif defined(VESK_BUILDING)
#  define VESK_API __attribute__((visibility("default")))
#else
#  define VESK_API
#endif

#ifdef __cplusplus
#  define VESK_BEGIN_DECLS extern "C" {
#  define VESK_END_DECLS }
#else
#  define VESK_BEGIN_DECLS
#  define VESK_END_DECLS
#endif

#endif
