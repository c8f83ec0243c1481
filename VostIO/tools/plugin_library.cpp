/*
 * Loads a shared library with the platform's loader and looks names up in it. Construction throws
 * on failure, so the destructor and symbol only ever see a loaded handle. Because copies are
 * deleted, the destructor releases that handle exactly once.
 */
#include "plugin_library.hpp"

#include <stdexcept>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(_WIN32)

plugin_library::plugin_library(const std::string& file)
    : handle_(LoadLibraryA(file.c_str()))
{
    if (!handle_)
        throw std::runtime_error("could not load " + file + " (error " +
                                 std::to_string(GetLastError()) + ")");
}

plugin_library::~plugin_library()
{
    FreeLibrary(static_cast<HMODULE>(handle_));
}

void* plugin_library::symbol(const char* name) const
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

plugin_library::plugin_library(const std::string& file)
    : handle_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (!handle_) {
        const char* reason = dlerror();
        throw std::runtime_error(reason ? reason : "could not load " + file);
    }
}

plugin_library::~plugin_library()
{
    dlclose(handle_);
}

void* plugin_library::symbol(const char* name) const
{
    return dlsym(handle_, name);
}

#endif
