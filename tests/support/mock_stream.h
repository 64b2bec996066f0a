// A stream back end for tests: reads from a byte vector, with a choice of
// table slots (only getc, or also skip and getnc, with or without close),
// a byte at which reads start failing, and counts of every call.
#pragma once
#include <string>
#include <vector>

#include "vesk.h"

namespace vesk_test {

struct MockStreamOptions {
    bool with_skip = false;
    bool with_getnc = false;
    bool with_close = true;
    long fail_at = -1;         // reading byte fail_at (or any later one) fails; -1: only the end does
    int end_value = -1;        // what getc returns at the end or at fail_at
    int skip_failure = -1;     // what skip returns when it would pass the end or fail_at
    long getnc_result = -2;    // when not -2, every getnc returns this instead of copying
};

class MockStream {
public:
    explicit MockStream(std::vector<unsigned char> bytes, MockStreamOptions options = {});
    ~MockStream();
    MockStream(const MockStream &) = delete;
    MockStream &operator=(const MockStream &) = delete;

    // A stream over this back end (veskfile_open_ex); the mock must outlive it.
    veskfile *open();
    const veskfile_system *table() const { return &table_; }

    // Makes the mock reachable by `name` through mock_named_vfs().open.
    void publish(const std::string &name);

    long cursor = 0;  // the back end's own read position
    int getc_calls = 0;
    int getnc_calls = 0;
    int skip_calls = 0;
    int close_calls = 0;

private:
    long readable_end() const;
    friend const veskfile_system *mock_named_vfs();
    static int getc_slot(void *handle);
    static int skip_slot(void *handle, long n);
    static long getnc_slot(void *buffer, long n, void *handle);
    static void close_slot(void *handle);

    std::vector<unsigned char> bytes_;
    MockStreamOptions options_;
    veskfile_system table_;
    std::string published_name_;
};

// A table whose open finds a published mock by name (all slots present);
// register it with register_veskfile_system to test veskfile_open.
const veskfile_system *mock_named_vfs();

// Bytes from hex text ("01 02 ff"), for small fixtures.
std::vector<unsigned char> hex_bytes(const std::string &hex);
void append_le32(std::vector<unsigned char> &bytes, unsigned long value);
void append_be32(std::vector<unsigned char> &bytes, unsigned long value);

}  // namespace vesk_test
