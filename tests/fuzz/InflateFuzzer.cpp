// Counts what arbitrary bytes inflate to, as zlib and as raw DEFLATE streams, and checks the
// count against zlib's inflate, limit and all: the first byte sets the limit in steps of 4 KiB.
// Run: tervex-inflate-fuzzer -max_len=65536 corpus-dir
#include <Tervex/Support/InflatedLength.h>

#include "FuzzSupport.h"
#include "Tervex/Support/ZlibInflation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint64_t limit = std::uint64_t(data[0]) << 12;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    kelvo::fuzz::require(tervex::inflatedLength(stream, tervex::DeflateWrapping::zlib, limit)
            == tervex::zlibInflatedLength(stream, true, limit),
        "a zlib stream's length is zlib's");
    kelvo::fuzz::require(tervex::inflatedLength(stream, tervex::DeflateWrapping::raw, limit)
            == tervex::zlibInflatedLength(stream, false, limit),
        "a raw stream's length is zlib's");
    return 0;
}
