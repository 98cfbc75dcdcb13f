// Entry-point variables: one function pointer per export, typed from the
// library's own declaration so that a signature can never drift.
//
// Each binding unit lists its exports once, as X(name) for a required and
// O(name) for an optional export; the macros below turn that list into the
// declarations, the definitions, the binder and the unbinder.
#pragma once

#include <string>

#include "base/MyUtils.h"

#define CORVANE_DECLARE_ENTRY(Name) extern decltype(&::Name) Name;
#define CORVANE_DEFINE_ENTRY(Name) decltype(&::Name) Name = nullptr;
#define CORVANE_BIND_REQUIRED(Name) ::corvane::BindEntryPoint(FileName, Handle, #Name, false, av::Name);
#define CORVANE_BIND_OPTIONAL(Name) ::corvane::BindEntryPoint(FileName, Handle, #Name, true, av::Name);
#define CORVANE_CLEAR_ENTRY(Name) av::Name = nullptr;

// Declares the entry points of one library in namespace av and its binder and unbinder.
#define CORVANE_DECLARE_BINDING(Unit, List)                                        \
    namespace av {                                                                 \
    List(CORVANE_DECLARE_ENTRY, CORVANE_DECLARE_ENTRY)                             \
    }                                                                              \
    namespace corvane {                                                            \
    void Bind##Unit(const std::string& FileName, ::corvane::TModuleHandle Handle); \
    void Unbind##Unit();                                                           \
    }

// Defines them; the binder binds in list order and stops at the first missing required export.
#define CORVANE_DEFINE_BINDING(Unit, List)                               \
    namespace av {                                                       \
    List(CORVANE_DEFINE_ENTRY, CORVANE_DEFINE_ENTRY)                     \
    }                                                                    \
    namespace corvane {                                                  \
    void Bind##Unit(const std::string& FileName, TModuleHandle Handle) { \
        List(CORVANE_BIND_REQUIRED, CORVANE_BIND_OPTIONAL)               \
    }                                                                    \
    void Unbind##Unit() {                                                \
        List(CORVANE_CLEAR_ENTRY, CORVANE_CLEAR_ENTRY)                   \
    }                                                                    \
    }
