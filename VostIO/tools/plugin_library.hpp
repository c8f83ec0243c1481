#pragma once

// A plug-in library loaded at run time, as a host loads it: dlopen on Linux,
// LoadLibrary on Windows. Unloaded when the object goes.

#include <string>

class plugin_library {
public:
    // Throws std::runtime_error, with the system's reason, when the library does not load.
    explicit plugin_library(const std::string& file);
    ~plugin_library();
    plugin_library(const plugin_library&) = delete;
    plugin_library& operator=(const plugin_library&) = delete;

    // The address of an exported name; null when the library does not export it.
    void* symbol(const char* name) const;

    // An exported function with the type of its declaration, or null.
    template <class Function>
    Function* function(const char* name) const
    {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    void* handle_;
};
