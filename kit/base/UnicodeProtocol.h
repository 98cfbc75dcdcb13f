// File names on their way to and from the media libraries, and the "unicode"
// protocol that serves names the 8-bit code page cannot hold.
//
// The kit keeps names in UTF-8; the libraries take most names as UTF-8 too.
// Still-image names (image sequences) go in the system's 8-bit code page, and
// one that the code page cannot represent is wrapped as "unicode:utf8:" +
// name: the kit's opener (MediaOpener) then serves it through the protocol's
// own file operations (TUnicodeFile) over the plain file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvane {

// Room of a converted name: 2047 bytes and the terminating zero.
constexpr size_t MaxLibraryNameLength = 2047;

// Raised by FileNameToLibrary for a name whose converted form does not fit that room.
class EFileNameTooLong : public std::length_error {
  public:
    using std::length_error::length_error;
};

// The prefix of wrapped names.
inline constexpr char UnicodeProtocolPrefix[] = "unicode:utf8:";

// Whether the "unicode" protocol can serve names: set when the format library
// has been bound (the loader registers it), false before and after unloading.
bool UnicodeProtocolAvailable();
// Registers the protocol with the kit's opener; true when it can be used.
// Registering again keeps the one protocol.
bool RegisterUnicodeProtocol();
void UnregisterUnicodeProtocol();

// Whether the name (8-bit or UTF-8) ends in an extension of the still-image table.
bool IsImageFileName(const std::string& Name);
// Whether a UTF-8 name must be wrapped: it is no URL of a known protocol, and
// the 8-bit code page cannot hold it.
bool NeedsUnicodeProtocol(const std::string& Name);
// The text handed to the libraries for a UTF-8 name or URL; raises
// EFileNameTooLong when it would not fit MaxLibraryNameLength.
std::string FileNameToLibrary(const std::string& Name);
// The UTF-8 name for a text received from the libraries (a format context's url).
std::string FileNameFromLibrary(const std::string& Text);

// The protocol's file operations over one plain file. The results are those of
// the protocol: Open 0 or a negative code, Read the bytes read (0 at the end
// of the file) or -1, Write the bytes written or -1, Seek the size
// (AVSEEK_SIZE) or the new position or -1, Close the result of closing.
class TUnicodeFile {
  public:
    TUnicodeFile() = default;
    ~TUnicodeFile();
    TUnicodeFile(const TUnicodeFile&) = delete;
    TUnicodeFile& operator=(const TUnicodeFile&) = delete;

    // Url: "unicode:utf8:" + name; Flags: the libraries' AVIO_FLAG_READ / AVIO_FLAG_WRITE.
    // Reading needs an existing file and never changes it; writing creates or empties it.
    int Open(const std::string& Url, int Flags);
    int Read(uint8_t* Buffer, int Size);
    int Write(const uint8_t* Buffer, int Size);
    int64_t Seek(int64_t Position, int Whence);
    int Close();

  private:
    int FHandle = -1;
};

}  // namespace corvane
