// Mini-XML's entry points as this program calls them, over the library loaded on first use
// (see platform/sys_library.h). Without the library nothing is read: no node is made or
// found, so the capability file reads as one without the nodes the language step looks for.
//
// Compiled with hidden visibility: the definitions serve this program's own calls only.
#include <mxml.h>

#include "platform/sys_library.h"

namespace {

template <typename Function>
Function Entry(const char* name) {
    return reinterpret_cast<Function>(SYS_LibrarySymbol(UPDATE_MXML_SONAME, name));
}

}  // namespace

extern "C" {

void mxmlDelete(mxml_node_t* node) {
    static const auto real = Entry<void (*)(mxml_node_t*)>("mxmlDelete");
    if (real != nullptr) {
        real(node);
    }
}

mxml_node_t* mxmlNewElement(mxml_node_t* parent, const char* name) {
    static const auto real = Entry<mxml_node_t* (*)(mxml_node_t*, const char*)>("mxmlNewElement");
    return real != nullptr ? real(parent, name) : nullptr;
}

mxml_node_t* mxmlLoadFile(mxml_node_t* top, FILE* file, mxml_load_cb_t callback) {
    static const auto real = Entry<mxml_node_t* (*)(mxml_node_t*, FILE*, mxml_load_cb_t)>("mxmlLoadFile");
    return real != nullptr ? real(top, file, callback) : nullptr;
}

mxml_node_t* mxmlFindElement(mxml_node_t* node, mxml_node_t* top, const char* element, const char* attr,
                             const char* value, int descend) {
    static const auto real =
        Entry<mxml_node_t* (*)(mxml_node_t*, mxml_node_t*, const char*, const char*, const char*, int)>(
            "mxmlFindElement");
    return real != nullptr ? real(node, top, element, attr, value, descend) : nullptr;
}

const char* mxmlGetElement(mxml_node_t* node) {
    static const auto real = Entry<const char* (*)(mxml_node_t*)>("mxmlGetElement");
    return real != nullptr ? real(node) : nullptr;
}

const char* mxmlElementGetAttr(mxml_node_t* node, const char* name) {
    static const auto real = Entry<const char* (*)(mxml_node_t*, const char*)>("mxmlElementGetAttr");
    return real != nullptr ? real(node, name) : nullptr;
}

const char* mxmlGetText(mxml_node_t* node, int* whitespace) {
    static const auto real = Entry<const char* (*)(mxml_node_t*, int*)>("mxmlGetText");
    return real != nullptr ? real(node, whitespace) : nullptr;
}

}  // extern "C"
