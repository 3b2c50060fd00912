// libxml2's one set-up for the whole process: the library initialised and an entity loader
// that never reads files or the network. Every user of libxml2 calls this first; one flag for
// all of them, so two threads that parse for the first time at once do not both set it up.
// (Header only: include it only where libxml2 is linked.)
#pragma once

#include <libxml/parser.h>

#include <mutex>

namespace torvin {

inline xmlParserInputPtr RefuseExternalXmlEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

inline void InitXmlLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalXmlEntity);
    });
}

}  // namespace torvin
