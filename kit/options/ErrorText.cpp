// The texts of library and system error codes, searched from the start: the
// libraries' own codes first, then the negated system error numbers 2 to 131,
// then the negated socket error codes of the other platform the kit ran on.
#include <corvane/Format.h>

#include <cerrno>

#include "base/AVUtilStubs.h"
#include "options/OptionParser.h"

namespace corvane {
namespace {

struct TErrorEntry {
    int Code;
    // Points to a string literal, so a row owns nothing and the text stays valid for the whole
    // run.
    const char* Text;
};

// 32-bit codes as the libraries define them (FFERRTAG).
constexpr int Tag(uint32_t Value) {
    // The conversion keeps the bit pattern, and since the top bit is set in the tags used here the
    // result is negative: 0xDFB9B0BB becomes -541478725, which is AVERROR_EOF. Without the cast,
    // such a hex value in the braces of a row would be a narrowing error, because it doesn't fit
    // an int.
    return static_cast<int>(Value);
}

// Each check ties a number used in the table to the name in the library's headers, so headers with
// a different code stop the build and don't lead to wrong texts. The library forms this code by
// packing four bytes and negating them: 0xF8, 'B', 'S', 'F' give 0x465342F8, whose negative is
// 0xB9ACBD08. A new tag in the table needs a check here as well.
static_assert(Tag(0xB9ACBD08) == AVERROR_BSF_NOT_FOUND);
// The two bug codes differ only in their last packed character, '!' here and a blank in the next
// one. That changes just the top byte, 0xDE against 0xDF, and each needs a row of its own.
static_assert(Tag(0xDEB8AABE) == AVERROR_BUG);
static_assert(Tag(0xDFB8AABE) == AVERROR_BUG2);
static_assert(Tag(0xACB9AABE) == AVERROR_BUFFER_TOO_SMALL);
static_assert(Tag(0xBCBABB08) == AVERROR_DECODER_NOT_FOUND);
static_assert(Tag(0xB2BABB08) == AVERROR_DEMUXER_NOT_FOUND);
static_assert(Tag(0xBCB1BA08) == AVERROR_ENCODER_NOT_FOUND);
static_assert(Tag(0xDFB9B0BB) == AVERROR_EOF);
static_assert(Tag(0xABB6A7BB) == AVERROR_EXIT);
static_assert(Tag(0xDFABA7BB) == AVERROR_EXTERNAL);
static_assert(Tag(0xB3B6B908) == AVERROR_FILTER_NOT_FOUND);
// This code is separate from -22, the negated EINVAL. The row for -22 carries both wordings, while
// this one has only the text about invalid data.
static_assert(Tag(0xBEBBB1B7) == AVERROR_INVALIDDATA);
static_assert(Tag(0xA7AAB208) == AVERROR_MUXER_NOT_FOUND);
static_assert(Tag(0xABAFB008) == AVERROR_OPTION_NOT_FOUND);
static_assert(Tag(0xBAA8BEB0) == AVERROR_PATCHWELCOME);
static_assert(Tag(0xB0ADAF08) == AVERROR_PROTOCOL_NOT_FOUND);
static_assert(Tag(0xADABAC08) == AVERROR_STREAM_NOT_FOUND);
// Has its own row, "Unknown error occurred". It is not the fallback for codes that the table
// lacks; ErrorText words those with their number.
static_assert(Tag(0xB1B4B1AB) == AVERROR_UNKNOWN);
// The library defines this one as a plain negative number, -0x2BB2AFA8, and not as packed
// characters. The same cast fits, since 2^32 - 0x2BB2AFA8 is 0xD44D5058.
static_assert(Tag(0xD44D5058) == AVERROR_EXPERIMENTAL);

// Rows are found by exact code and the codes are distinct, so the order affects only the search
// time; if a code were added twice, the first row would hide the second. The ranges can't collide:
// tags lie below -500000000, system numbers between -2 and -131, socket codes between -10004 and
// -11004. The system rows follow the Linux numbering and are literals, so they don't change with
// the errno.h of the build platform. Numbers 1, 41 and 58 have no row and get the numbered
// fallback.
const TErrorEntry ErrorTable[] = {
    {Tag(0xB9ACBD08), "Bitstream filter not found"},
    {Tag(0xDEB8AABE), "Internal bug, should not have happened"},
    {Tag(0xDFB8AABE), "Internal bug, should not have happened"},
    {Tag(0xACB9AABE), "Buffer too small"},
    {Tag(0xBCBABB08), "Decoder not found"},
    {Tag(0xB2BABB08), "Demuxer not found"},
    {Tag(0xBCB1BA08), "Encoder not found"},
    {Tag(0xDFB9B0BB), "End of file"},
    {Tag(0xABB6A7BB), "Immediate exit requested"},
    {Tag(0xDFABA7BB), "Generic error in an external library"},
    {Tag(0xB3B6B908), "Filter not found"},
    {Tag(0xBEBBB1B7), "Invalid data found when processing input"},
    {Tag(0xA7AAB208), "Muxer not found"},
    {Tag(0xABAFB008), "Option not found"},
    {Tag(0xBAA8BEB0), "Not yet implemented in FFmpeg, patches welcome"},
    {Tag(0xB0ADAF08), "Protocol not found"},
    {Tag(0xADABAC08), "Stream not found"},
    {Tag(0xB1B4B1AB), "Unknown error occurred"},
    {Tag(0xD44D5058),
     "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},
    {-2, "No such file or directory"},
    {-3, "No such process"},
    {-4, "Interrupted system call"},
    {-5, "Input/output error"},
    {-6, "No such device or address"},
    {-7, "Argument list too long"},
    {-8, "Exec format error"},
    {-9, "Bad file descriptor"},
    {-10, "No child processes"},
    {-11, "Resource temporarily unavailable"},
    {-12, "Not enough space / Out of memory"},
    {-13, "Permission denied"},
    {-14, "Bad address"},
    {-15, "Block device required"},
    {-16, "Device or resource busy"},
    {-17, "File exists"},
    {-18, "Invalid cross-device link"},
    {-19, "No such device"},
    {-20, "Not a directory"},
    {-21, "Is a directory"},
    {-22, "Invalid argument / Invalid data found when processing input"},
    {-23, "Too many open files in system"},
    {-24, "Too many open files"},
    {-25, "Inappropriate ioctl for device"},
    {-26, "Text file busy"},
    {-27, "File too large"},
    {-28, "No space left on device"},
    {-29, "Illegal seek"},
    {-30, "Read-only file system"},
    {-31, "Too many links"},
    {-32, "Broken pipe"},
    {-33, "Numerical argument out of domain"},
    {-34, "Numerical result out of range"},
    {-35, "Resource deadlock avoided"},
    {-36, "File name too long"},
    {-37, "No locks available"},
    {-38, "Function not implemented"},
    {-39, "Directory not empty"},
    {-40, "Too many levels of symbolic links"},
    {-42, "No message of desired type"},
    {-43, "Identifier removed"},
    {-44, "Channel number out of range"},
    {-45, "Level 2 not synchronized"},
    {-46, "Level 3 halted"},
    {-47, "Level 3 reset"},
    {-48, "Link number out of range"},
    {-49, "Protocol driver not attached"},
    {-50, "No CSI structure available"},
    {-51, "Level 2 halted"},
    {-52, "Invalid exchange"},
    {-53, "Invalid request descriptor"},
    {-54, "Exchange full"},
    {-55, "No anode"},
    {-56, "Invalid request code"},
    {-57, "Invalid slot"},
    {-59, "Bad font file format"},
    {-60, "Device not a stream"},
    {-61, "No data available"},
    {-62, "Timer expired"},
    {-63, "Out of streams resources"},
    {-64, "Machine is not on the network"},
    {-65, "Package not installed"},
    {-66, "Object is remote"},
    {-67, "Link has been severed"},
    {-68, "Advertise error"},
    {-69, "Srmount error"},
    {-70, "Communication error on send"},
    {-71, "Protocol error"},
    {-72, "Multihop attempted"},
    {-73, "RFS specific error"},
    {-74, "Bad message"},
    {-75, "Value too large for defined data type"},
    {-76, "Name not unique on network"},
    {-77, "File descriptor in bad state"},
    {-78, "Remote address changed"},
    {-79, "Can not access a needed shared library"},
    {-80, "Accessing a corrupted shared library"},
    {-81, ".lib section in a.out corrupted"},
    {-82, "Attempting to link in too many shared libraries"},
    {-83, "Cannot exec a shared library directly"},
    {-84, "Invalid or incomplete multibyte or wide character"},
    {-85, "Interrupted system call should be restarted"},
    {-86, "Streams pipe error"},
    {-87, "Too many users"},
    {-88, "Socket operation on non-socket"},
    {-89, "Destination address required"},
    {-90, "Message too long"},
    {-91, "Protocol wrong type for socket"},
    {-92, "Protocol not available"},
    {-93, "Protocol not supported"},
    {-94, "Socket type not supported"},
    {-95, "Operation not supported"},
    {-96, "Protocol family not supported"},
    {-97, "Address family not supported by protocol"},
    {-98, "Address already in use"},
    {-99, "Cannot assign requested address"},
    {-100, "Network is down"},
    {-101, "Network is unreachable"},
    {-102, "Network dropped connection on reset"},
    {-103, "Software caused connection abort"},
    {-104, "Connection reset by peer"},
    {-105, "No buffer space available"},
    {-106, "Transport endpoint is already connected"},
    {-107, "Transport endpoint is not connected"},
    {-108, "Cannot send after transport endpoint shutdown"},
    {-109, "Too many references: cannot splice"},
    {-110, "Connection timed out"},
    {-111, "Connection refused"},
    {-112, "Host is down"},
    {-113, "No route to host"},
    {-114, "Operation already in progress"},
    {-115, "Operation now in progress"},
    {-116, "Stale file handle"},
    {-117, "Structure needs cleaning"},
    {-118, "Not a XENIX named type file"},
    {-119, "No XENIX semaphores available"},
    {-120, "Is a named type file"},
    {-121, "Remote I/O error"},
    {-122, "Disk quota exceeded"},
    {-123, "No medium found"},
    {-124, "Wrong medium type"},
    {-125, "Operation canceled"},
    {-126, "Required key not available"},
    {-127, "Key has expired"},
    {-128, "Key has been revoked"},
    {-129, "Key was rejected by service"},
    {-130, "Owner died"},
    {-131, "State not recoverable"},
    {-10004, "Interrupted system call"},
    {-10009, "Bad file descriptor"},
    {-10013, "Permission denied"},
    {-10014, "Bad address"},
    {-10022, "Invalid argument / Invalid data found when processing input"},
    {-10024, "Too many open files"},
    {-10035, "WSAEWOULDBLOCK"},
    {-10036, "Operation now in progress"},
    {-10037, "Operation already in progress"},
    {-10038, "Socket operation on non-socket"},
    {-10039, "Destination address required"},
    {-10040, "Message too long"},
    {-10041, "Protocol wrong type for socket"},
    {-10042, "Protocol not available"},
    {-10043, "Protocol not supported"},
    {-10044, "Socket type not supported"},
    {-10045, "Operation not supported"},
    {-10046, "Protocol family not supported"},
    {-10047, "Address family not supported by protocol"},
    {-10048, "Address already in use"},
    {-10049, "Cannot assign requested address"},
    {-10050, "Network is down"},
    {-10051, "Network is unreachable"},
    {-10052, "Network dropped connection on reset"},
    {-10053, "Software caused connection abort"},
    {-10054, "Connection reset by peer"},
    {-10055, "No buffer space available"},
    {-10056, "Transport endpoint is already connected"},
    {-10057, "Transport endpoint is not connected"},
    {-10058, "Cannot send after transport endpoint shutdown"},
    {-10059, "Too many references: cannot splice"},
    {-10060, "Connection timed out"},
    {-10061, "Connection refused"},
    {-10062, "Too many levels of symbolic links"},
    {-10063, "File name too long"},
    {-10064, "Host is down"},
    {-10065, "No route to host"},
    {-10066, "Directory not empty"},
    {-10067, "WSAEPROCLIM"},
    {-10068, "Too many users"},
    {-10069, "Disk quota exceeded"},
    {-10070, "Stale file handle"},
    {-10071, "Object is remote"},
    {-10091, "WSASYSNOTREADY"},
    {-10092, "WSAVERNOTSUPPORTED"},
    {-10093, "WSANOTINITIALISED"},
    {-10101, "WSAEDISCON"},
    {-10102, "WSAENOMORE"},
    {-10103, "WSAECANCELLED"},
    {-10104, "WSAEINVALIDPROCTABLE"},
    {-10105, "WSAEINVALIDPROVIDER"},
    {-10106, "WSAEPROVIDERFAILEDINIT"},
    {-10107, "WSASYSCALLFAILURE"},
    {-10108, "WSASERVICE_NOT_FOUND"},
    {-10109, "WSATYPE_NOT_FOUND"},
    {-10110, "WSA_E_NO_MORE"},
    {-10111, "WSA_E_CANCELLED"},
    {-10112, "WSAEREFUSED"},
    {-11001, "WSAHOST_NOT_FOUND"},
    {-11002, "WSATRY_AGAIN"},
    {-11003, "WSANO_RECOVERY"},
    {-11004, "WSANO_DATA"},
};

}  // namespace

// With Context "open" and Code -2 the result is "open: No such file or directory"; with an empty
// Context it is the text alone. The sign matters: the table holds negative codes, so a positive 2
// gives "Error number 2 occurred".
std::string ErrorText(const std::string& Context, int Code) {
    std::string Text;
    // The table is constant and initialised at compile time, so calls from several threads, or
    // from other initialisers during start-up, need no lock and no particular order.
    for (const TErrorEntry& E : ErrorTable)
        if (E.Code == Code) {
            // A Text that is still empty after the loop marks a miss, so a row with an empty text
            // would be reported by its number.
            Text = E.Text;
            break;
        }
    // Reached for a code without a row, such as -41, -1 or 0. The number is printed as it was
    // passed in, sign included: "Error number -41 occurred".
    if (Text.empty()) Text = Format("Error number %d occurred", Code);
    // The separator is added only with a Context, so a message without one doesn't begin with a
    // colon.
    return Context.empty() ? Text : Context + ": " + Text;
}

}  // namespace corvane
