// Runs the binding tests inside an embedded interpreter that can also import the package.
#include <gtest/gtest.h>

#include "python/bind/bind.hpp"

extern "C" PyObject* PyInit_kelvane();

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PyImport_AppendInittab("kelvane", &PyInit_kelvane);
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    PyConfig_SetBytesString(&config, &config.program_name, KELVANE_PYTHON_EXE);
    PyStatus st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(st)) Py_ExitStatusException(st);
    if (!kelvane::python::bind::import_numpy()) {
        PyErr_Print();
        return 1;
    }
    int rc = RUN_ALL_TESTS();
    return rc;
}
