// One entry point per fuzz target. Under libFuzzer (OSTRIVEL_LIBFUZZER) the target also becomes
// LLVMFuzzerTestOneInput; the regression program links every target together and calls each by
// its own name, so the same code replays the committed inputs under g++ and the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef OSTRIVEL_LIBFUZZER
#define OSTRIVEL_FUZZ_ENTRY(name)                                                      \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {          \
        return ostrivel_fuzz_##name(data, size);                                       \
    }
#else
#define OSTRIVEL_FUZZ_ENTRY(name)
#endif

#define OSTRIVEL_FUZZ_TARGET(name)                                                     \
    int ostrivel_fuzz_##name(const uint8_t* data, size_t size);                        \
    OSTRIVEL_FUZZ_ENTRY(name)                                                          \
    int ostrivel_fuzz_##name(const uint8_t* data, size_t size)
