// The one way this layer includes CPython: the limited API of 3.11, so that one binary serves
// every interpreter from 3.11 on.
#pragma once

#ifndef Py_LIMITED_API
#error "src/python is built against the limited API (Py_LIMITED_API=0x030B0000)"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>
