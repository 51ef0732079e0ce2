// libFuzzer entry point for the XML reader under the INDI client: libindi's LilXML, which
// parses everything an INDI server sends. The bytes go through a fresh parser twice, as
// libindiclient may feed it: one character at a time (readXMLEle) and as one chunk
// (parseXMLChunk). Every element that comes out is walked as the client's dispatcher walks
// it (tag, attributes, text, children) and printed back, then freed.
// libindiclient is Debian's build, not instrumented: coverage comes from the seeds and from
// this file only, so this is close to blind mutation of well-formed INDI messages; it still
// stops on any crash and any fault a sanitizer hook sees.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <lilxml.h>
#include <vector>

// LilXML keeps the element it is in the middle of when its input stops, and delLilXML does
// not free it: "<a b='1'><c>" alone leaks 8 blocks. The library is stripped, so only its file
// name can be matched; the fuzzer still stops on every crash and overflow.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libindiclient.so\n";
}

namespace {

void walk(XMLEle* element, int depth) {
    volatile std::size_t sink = 0;
    sink = sink + static_cast<std::size_t>(pcdatalenXMLEle(element));
    const char* tag = tagXMLEle(element);
    const char* text = pcdataXMLEle(element);
    sink = sink + static_cast<std::size_t>(tag[0]) + static_cast<std::size_t>(text[0]);
    for (XMLAtt* a = nextXMLAtt(element, 1); a != nullptr; a = nextXMLAtt(element, 0))
        sink = sink + static_cast<std::size_t>(nameXMLAtt(a)[0] + valuXMLAtt(a)[0]);
    sink = sink + reinterpret_cast<std::uintptr_t>(findXMLAttValu(element, "name"));
    if (depth > 64)
        return;
    for (XMLEle* child = nextXMLEle(element, 1); child != nullptr; child = nextXMLEle(element, 0))
        walk(child, depth + 1);
}

void useAndFree(XMLEle* element) {
    walk(element, 0);
    std::vector<char> printed(static_cast<std::size_t>(sprlXMLEle(element, 0)) + 1);
    sprXMLEle(printed.data(), element, 0);
    delXMLEle(element);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char error[1024] = {};
    LilXML* byChar = newLilXML();
    for (std::size_t i = 0; i < size; ++i) {
        XMLEle* element = readXMLEle(byChar, data[i], error);
        if (element != nullptr)
            useAndFree(element);
        else if (error[0] != '\0')
            break; // the client drops the connection on the first error
    }
    delLilXML(byChar);

    LilXML* byChunk = newLilXML();
    std::vector<char> chunk(data, data + size); // parseXMLChunk takes a writable buffer
    XMLEle** elements = parseXMLChunk(byChunk, chunk.data(), static_cast<int>(chunk.size()), error);
    if (elements != nullptr) {
        for (XMLEle** e = elements; *e != nullptr; ++e)
            useAndFree(*e);
        std::free(elements);
    }
    delLilXML(byChunk);
    return 0;
}
