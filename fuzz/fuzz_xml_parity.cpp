// The XML cursor's compact document against libxml2's own tree, on arbitrary file contents: the
// bytes are written to a file of this process in the private temporary directory, loaded
// through CMarkupMSXML and read by libxml2's tree parser from a file descriptor with the
// cursor's parse options and entity-declaration refusal (tests/xml/TreeReference.h).
//
// Properties checked besides memory safety:
// - the cursor accepts exactly the files the tree parser accepts; a refused file leaves an
//   empty document;
// - an accepted file reads the same through the cursor as through the tree: the same elements
//   in the same order and nesting, the same names in GBK, and for every element the same GBK
//   value for each of its attributes, for every name declared in an attribute list and for a
//   few common names (so attributes that the tree does not hold, such as DTD defaults, must be
//   absent); FindElement, EnterElement and LeaveElement walk it as the tree's children;
// - the cancellable load with a stop flag that stays false gives the same result;
// - Save writes exactly what libxml2 writes for its tree of the file.

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzCheck.h"
#include "platform/TempDir.h"
#include "xml/MarkupMSXML.h"
#include "xml/TreeReference.h"

namespace {

const std::string& InputPath() {
    static const std::string path =
        voz::PrivateTempDirectory() + "fuzz_xml_parity-" + std::to_string(::getpid()) + ".xml";
    return path;
}

const std::string& SavedPath() {
    static const std::string path =
        voz::PrivateTempDirectory() + "fuzz_xml_parity-" + std::to_string(::getpid()) + ".saved";
    return path;
}

bool WriteInputFile(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parser's messages would only slow the run down.
void Silent(void*, const char*, ...) {}
void SilentStructured(void*, xmlError*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlSetGenericErrorFunc(nullptr, Silent);
    xmlSetStructuredErrorFunc(nullptr, SilentStructured);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!WriteInputFile(data, size)) {
        std::fprintf(stderr, "cannot write %s\n", InputPath().c_str());
        std::abort();
    }
    const auto reference = voztest::ReadReference(InputPath());

    CMarkupMSXML document;
    const bool loaded = document.Load(InputPath());
    if (loaded != reference.has_value()) {
        std::fprintf(stderr, "the cursor %s a file the tree %s\n", loaded ? "accepts" : "refuses",
                     loaded ? "refuses" : "accepts");
        std::abort();
    }
    if (!loaded) {
        FUZZ_CHECK(!document.FindElement());
        FUZZ_CHECK(document.GetElementName().empty());
        std::remove(InputPath().c_str());
        return 0;
    }
    const std::string difference = voztest::CompareWithReference(document, *reference);
    if (!difference.empty()) {
        std::fprintf(stderr, "the cursor and the tree differ at %s\n", difference.c_str());
        std::abort();
    }

    CMarkupMSXML cancellable;
    std::atomic<bool> stop{false};
    FUZZ_CHECK(cancellable.Load(InputPath(), &stop));
    FUZZ_CHECK(voztest::CompareWithReference(cancellable, *reference).empty());

    const auto expectedSave = voztest::ReferenceSave(InputPath());
    FUZZ_CHECK(expectedSave.has_value());
    std::remove(InputPath().c_str());
    // The document still writes its file after the file is gone.
    if (document.Save(SavedPath())) {
        FUZZ_CHECK(ReadFile(SavedPath()) == *expectedSave);
    } else {
        // libxml2 writes nothing for a tree it cannot serialise in the declared encoding.
        FUZZ_CHECK(expectedSave->empty());
    }
    std::remove(SavedPath().c_str());
    return 0;
}
