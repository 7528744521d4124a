// jemalloc's options for the programs linked to it, read at their first allocation.
//
// dirty_decay_ms:0 hands pages that are freed whole back to the kernel at once, rather than
// after up to 10 s. A server restart closes every connection to the server and the agent opens
// them again within seconds. Each socket holds 16 KiB buffers of which only the first page or
// two are ever written: a buffer on fresh pages is resident only there, one on reused dirty
// pages is resident whole. Without this, the resident size rose by a sixth after each restart
// (1,000 miners: 75 to 88 MB) and came down only as the decay caught up.
extern "C" {
const char *malloc_conf = "dirty_decay_ms:0";
}
