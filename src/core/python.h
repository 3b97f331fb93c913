/* The interpreter's C API as both extensions use it: the stable ABI of 3.11,
 * so one build serves every later interpreter. */
#ifndef CORE_PYTHON_H
#define CORE_PYTHON_H

#define PY_SSIZE_T_CLEAN
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#include <Python.h>

#endif /* CORE_PYTHON_H */
