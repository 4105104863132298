// The libloom extension module (placeholder until the processor class lands).
#include <Python.h>

static PyModuleDef libloom_module = {
    PyModuleDef_HEAD_INIT, "libloom", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyMODINIT_FUNC PyInit_libloom(void) { return PyModule_Create(&libloom_module); }
