#pragma once
// The vector units a multiversioned kernel is built for, widest first; the loader's resolver
// picks the widest the processor has, and baseline x86-64 runs the "default" clone.
//
// clang 14 resolves an "arch=" level by the processor's vendor rather than its features, so
// under clang the clones are named by feature. clang 14 also emits the clones and their resolver
// only for a multiversioned function that its own file calls (otherwise just the first clone,
// under the plain name): keep each such kernel file-local, behind a plain function.
#if defined(__clang__)
#define QUORRA_VECTOR_CLONES "avx512vl", "avx2", "default"
#else
#define QUORRA_VECTOR_CLONES "arch=x86-64-v4", "arch=x86-64-v3", "default"
#endif
