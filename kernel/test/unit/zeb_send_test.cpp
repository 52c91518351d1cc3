// zeb: registering, notifying and deleting descriptors, and the messages
// that go to the listener.
#include "zeb_fixture.h"


namespace zebtest {
namespace {

// Checks what the descriptor calls put on the wire, what they leave in the descriptor and what the
// registry remembers. zeb_msg_add registers and sends, zeb_msg_notify sends without needing an
// entry, and zeb_msg_del unregisters and releases both buffers. A send cuts the data into chunks
// of at most 1024 bytes under one stamp taken from jiffies, and later replies find the descriptor
// by that stamp. The mutex, the listener and the fake's counters are shared, so tests compare
// counts with an earlier value or set a failure right before the call in question.
class ZebSend : public ZebFixture {};

TEST_F(ZebSend, AddBeforeAnyListenerSendsNothingButRegisters) {
    zeb_msg_desc* d = Desc(5, 100);
    // A marker that jiffies would overwrite if a stamp were taken without a send.
    d->stamp = 77;

    EXPECT_EQ(zeb_msg_add(d), ZEB_ERR_NO_LISTENER);
    EXPECT_EQ(fake_sent_count(), 0u);
    EXPECT_EQ(d->stamp, 77u) << "no send, no new stamp";
    // 100 bytes fit one chunk, so a real send would have moved the state on to ZEB_STATE_LAST.
    EXPECT_EQ(d->state, u32(ZEB_STATE_MORE));

    Listen();
    jiffies = 2000;
    EXPECT_EQ(zeb_msg_notify(d), ZEB_OK);
    ASSERT_EQ(fake_sent_count(), 1u);
    EXPECT_EQ(SentAt(0).nlh.nlmsg_seq, 2000u);
    EXPECT_EQ(SentAt(0).raw->pid, kListener);

    // It was registered: the listener's reply reaches it.
    UserSend(Encode(Reply(d, 4, 0, {1, 2, 3, 4}, ZEB_STATE_LAST)));
    EXPECT_EQ(RecvBuf(d), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(zeb_msg_del(d), ZEB_OK);
}

// What one message should carry: its data length, its offset in the send buffer, and state 2 while
// more follow or 3 on the last.
struct Chunk {
    unsigned len, off;
    u32 state;
};
struct ChunkCase {
    unsigned send_len;
    std::vector<Chunk> chunks;
};

// 65535 bytes, the most a descriptor holds: 63 full chunks and 1023 bytes.
ChunkCase LargestCase() {
    ChunkCase c{65535, {}};
    for (unsigned off = 0; off < 63 * 1024; off += 1024) c.chunks.push_back({1024, off, 2});
    // 63 * 1024 = 64512 and 64512 + 1023 = 65535. One more full step would reach 65536, which a
    // 16-bit chunk offset cannot hold.
    c.chunks.push_back({1023, 64512, 3});
    return c;
}

class ZebChunks : public ZebFixture, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ZebChunks, SendsChunksOfAtMost1024Bytes) {
    const ChunkCase& c = GetParam();
    Listen();
    jiffies = 123456;
    zeb_msg_desc* d = Desc(0x0a0b0c0d, c.send_len);

    ASSERT_EQ(zeb_msg_add(d), ZEB_OK);
    ASSERT_EQ(fake_sent_count(), c.chunks.size());
    for (size_t i = 0; i < c.chunks.size(); i++) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const Chunk& want = c.chunks[i];
        Sent s = SentAt(i);
        // 32 is the 16-byte netlink header plus the 16-byte zeb header. The length field leaves
        // out the padding while the buffer includes it: one data byte gives 33 and 36.
        EXPECT_EQ(s.nlh.nlmsg_len, 32 + want.len);
        EXPECT_EQ(s.buf_len, Align4(32 + want.len));
        EXPECT_EQ(s.nlh.nlmsg_type, 0);
        EXPECT_EQ(s.nlh.nlmsg_flags, 0);
        EXPECT_EQ(s.nlh.nlmsg_seq, 123456u) << "every chunk carries the one stamp";
        EXPECT_EQ(s.nlh.nlmsg_pid, kListener);
        EXPECT_EQ(s.h.id, 0x0a0b0c0du);
        EXPECT_EQ(s.h.state, want.state);
        EXPECT_EQ(s.h.send_len, c.send_len);
        EXPECT_EQ(s.h.chunk_len, want.len);
        EXPECT_EQ(s.h.chunk_off, want.off);
        Bytes data(want.len);
        for (unsigned k = 0; k < want.len; k++) data[k] = SendByte(want.off + k, d->id);
        EXPECT_EQ(s.chunk, data);
        // Padding has to be cleared explicitly, or leftover kernel memory would travel to user
        // space with it.
        EXPECT_EQ(s.pad, Bytes(s.buf_len - s.nlh.nlmsg_len, 0));
        // Handed over for the listener, without waiting, while the mutex is held.
        EXPECT_EQ(s.raw->pid, kListener);
        EXPECT_EQ(s.raw->nonblock, MSG_DONTWAIT);
        EXPECT_EQ(s.raw->cb_pid, 0u);
        EXPECT_EQ(s.raw->cb_dst_group, 0u);
        EXPECT_TRUE(s.raw->own_socket);
        EXPECT_TRUE(s.raw->mutex_held);
    }
    EXPECT_EQ(fake_last_skb_gfp(), GFP_ATOMIC);
    EXPECT_EQ(d->stamp, 123456u);
    EXPECT_EQ(d->state, c.chunks.back().state);
    // The header on the wire is a copy of the descriptor's own fields, so these are rewritten for
    // each chunk and keep the values of the last one.
    EXPECT_EQ(d->chunk_len, c.chunks.back().len);
    EXPECT_EQ(d->chunk_off, c.chunks.back().off);
}

// The sizes sit on the edges: 1024 gives one final chunk, 1025 adds a chunk of one byte, and 2048
// ends with a full chunk and no empty one after it. Length 0 still sends a header.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ZebChunks,
    ::testing::Values(
        ChunkCase{2500, {{1024, 0, 2}, {1024, 1024, 2}, {452, 2048, 3}}},
        ChunkCase{1024, {{1024, 0, 3}}},
        ChunkCase{1025, {{1024, 0, 2}, {1, 1024, 3}}},
        ChunkCase{2048, {{1024, 0, 2}, {1024, 1024, 3}}},
        ChunkCase{1, {{1, 0, 3}}},
        ChunkCase{0, {{0, 0, 3}}},
        LargestCase()),
    [](const ::testing::TestParamInfo<ChunkCase>& i) { return "Len" + std::to_string(i.param.send_len); });

TEST_F(ZebSend, MessageBytesAreExact) {
    Listen(0x01020304);
    jiffies = 0x11223344;
    zeb_msg_desc* d = Desc(0xCAFEF00D, 5);
    // A value that differs from the other lengths, so that swapped header fields would show.
    d->recv_len = 0x0607;   // travels as it stands

    ASSERT_EQ(zeb_msg_add(d), ZEB_OK);
    ASSERT_EQ(fake_sent_count(), 1u);
    const fake_sent* s = fake_sent_at(0);

    // Host byte order: build the expected bytes from the values.
    Bytes want(40, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&want[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&want[at], &v, 2); };
    put32(0, 37);            // netlink length
    put16(4, 0);             // type
    put16(6, 0);             // flags
    put32(8, 0x11223344);    // sequence: the stamp
    put32(12, 0x01020304);   // port: the listener
    put32(16, 0xCAFEF00D);   // id
    put32(20, 3);            // state
    put16(24, 5);            // send length
    put16(26, 0x0607);       // receive length
    put16(28, 5);            // chunk length
    put16(30, 0);            // chunk offset
    for (unsigned i = 0; i < 5; i++) want[32 + i] = SendByte(i, 0xCAFEF00D);
    ASSERT_EQ(s->len, 40u);
    EXPECT_EQ(Bytes(s->data, s->data + s->len), want);
    // The header is the descriptor's bytes 4 to 19.
    EXPECT_EQ(0, std::memcmp(s->data + 16, &d->id, 16));
}

// State of a descriptor without data before and after the send. Just 2 becomes 3, because nothing
// more follows; 0, 3 and 7 go out unchanged.
struct EmptyCase {
    u32 before, after;
};
class ZebEmpty : public ZebFixture, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(ZebEmpty, ZeroLengthSendsOneHeaderOnlyMessage) {
    Listen();
    zeb_msg_desc* d = Desc(9, 0, GetParam().before);
    d->chunk_len = 99;   // left over from an earlier transfer
    d->chunk_off = 1024;

    ASSERT_EQ(zeb_msg_notify(d), ZEB_OK);
    ASSERT_EQ(fake_sent_count(), 1u);
    Sent s = SentAt(0);
    EXPECT_EQ(s.nlh.nlmsg_len, 32u);
    EXPECT_EQ(s.buf_len, 32u);
    EXPECT_EQ(s.h.state, GetParam().after);
    // The stale 99 and 1024 must be reset even though no chunk is cut, since the header is taken
    // from these fields.
    EXPECT_EQ(s.h.chunk_len, 0);
    EXPECT_EQ(s.h.chunk_off, 0);
    EXPECT_EQ(d->state, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(States, ZebEmpty,
                         ::testing::Values(EmptyCase{2, 3}, EmptyCase{3, 3}, EmptyCase{0, 0},
                                           EmptyCase{7, 7}));

TEST_F(ZebSend, LostChunksAreSkippedAndTheRestSent) {
    Listen();
    zeb_msg_desc* d = Desc(1, 2500);

    fake_fail_skb_at = 2;    // no buffer for the second chunk
    // The result stays ZEB_OK when a chunk is lost, so callers cannot learn of the gap from it.
    // The listener can, because the offsets jump from 0 to 2048.
    EXPECT_EQ(zeb_msg_add(d), ZEB_OK);
    ASSERT_EQ(fake_sent_count(), 2u);
    EXPECT_EQ(SentAt(0).h.chunk_off, 0);
    EXPECT_EQ(SentAt(1).h.chunk_off, 2048);

    fake_short_skb_at = 1;   // a buffer with too little room is given back
    EXPECT_EQ(zeb_msg_notify(d), ZEB_OK);
    ASSERT_EQ(fake_sent_count(), 4u);
    EXPECT_EQ(SentAt(2).h.chunk_off, 1024);
    EXPECT_EQ(SentAt(3).h.chunk_off, 2048);
    // Zero here means that the buffer with too little room was released as well, not merely
    // skipped.
    EXPECT_EQ(fake_live_skbs(), 0);
    EXPECT_EQ(fake_log(), std::string()) << "lost chunks are not reported";
}

TEST_F(ZebSend, NotifyNeedsNoRegistration) {
    Listen();
    zeb_msg_desc* d = Desc(3, 10);
    EXPECT_EQ(zeb_msg_notify(d), ZEB_OK);
    EXPECT_EQ(fake_sent_count(), 1u);
    // The send left no entry behind, so notifying does not register as a side effect.
    EXPECT_EQ(zeb_msg_del(d), ZEB_ERR_NOT_FOUND);
}

TEST_F(ZebSend, NotifyAfterDeleteSendsNoReleasedData) {
    Listen();
    zeb_msg_desc* d = Desc(3, 2500);
    ASSERT_EQ(zeb_msg_add(d), ZEB_OK);
    ASSERT_EQ(zeb_msg_del(d), ZEB_OK);
    ASSERT_EQ(d->send_buf, nullptr);
    const size_t before = fake_sent_count();

    // ZEB_OK tells that the call went through, not that anything was sent: without a send buffer
    // there is nothing to read from.
    EXPECT_EQ(zeb_msg_notify(d), ZEB_OK);
    EXPECT_EQ(fake_sent_count(), before);
}

TEST_F(ZebSend, MissingDescriptorIsRefusedBeforeLocking) {
    EXPECT_EQ(zeb_msg_add(nullptr), ZEB_ERR_NO_DESC);
    EXPECT_EQ(zeb_msg_notify(nullptr), ZEB_ERR_NO_DESC);
    EXPECT_EQ(zeb_msg_del(nullptr), ZEB_ERR_NO_DESC);
    // The null check comes first, so a bad call neither takes the mutex nor writes to the log.
    EXPECT_EQ(fake_mutex_takes(), 0);
    EXPECT_EQ(fake_log(), std::string());
}

// ---- registry ----

class ZebRegistry : public ZebFixture {};

TEST_F(ZebRegistry, DeleteReleasesBothBuffersAndUnregisters) {
    Listen();
    zeb_msg_desc* d = Desc(4, 30);
    ASSERT_EQ(zeb_msg_add(d), ZEB_OK);
    UserSend(Encode(Reply(d, 8, 0, {9, 9})));
    ASSERT_NE(d->recv_buf, nullptr);
    const u32 stamp = d->stamp;
    EXPECT_EQ(fake_live_allocs(), allocs_ + 3);   // node, send and receive buffers

    EXPECT_EQ(zeb_msg_del(d), ZEB_OK);
    EXPECT_EQ(d->send_buf, nullptr);
    EXPECT_EQ(d->recv_buf, nullptr);
    // Deleting empties the buffers but leaves the descriptor itself with the caller, who may still
    // read it.
    EXPECT_EQ(d->stamp, stamp);
    EXPECT_EQ(d->id, 4u);
    EXPECT_EQ(fake_live_allocs(), allocs_);

    // Gone from the registry: replies no longer reach it, a second delete fails.
    UserSend(Encode(Reply(d, 8, 0, {1})));
    EXPECT_EQ(d->recv_buf, nullptr);
    EXPECT_EQ(zeb_msg_del(d), ZEB_ERR_NOT_FOUND);
}

TEST_F(ZebRegistry, DeletingAnUnknownDescriptorGives12) {
    Listen();
    zeb_msg_desc* known = Desc(1, 10);
    ASSERT_EQ(zeb_msg_add(known), ZEB_OK);
    zeb_msg_desc* unknown = Desc(2, 10);

    EXPECT_EQ(zeb_msg_del(unknown), ZEB_ERR_NOT_FOUND);
    // The lookup must succeed before anything is released; otherwise a mistaken delete would free
    // a buffer its caller still uses.
    EXPECT_NE(unknown->send_buf, nullptr) << "an unknown descriptor keeps its buffer";
    EXPECT_NE(known->send_buf, nullptr);
}

TEST_F(ZebRegistry, SameTickDescriptorsShareTheStampRepliesReachTheFirst) {
    Listen();
    zeb_msg_desc* a = Desc(1, 10);
    zeb_msg_desc* b = Desc(2, 10);
    ASSERT_EQ(zeb_msg_add(a), ZEB_OK);
    // jiffies is not moved between the two calls, which is what makes the stamps equal.
    ASSERT_EQ(zeb_msg_add(b), ZEB_OK);
    ASSERT_EQ(a->stamp, b->stamp);
    ASSERT_EQ(SentAt(0).nlh.nlmsg_seq, SentAt(1).nlh.nlmsg_seq);

    UserSend(Encode(Reply(a, 4, 0, {7, 7, 7, 7}, ZEB_STATE_LAST)));
    EXPECT_EQ(RecvBuf(a), (Bytes{7, 7, 7, 7}));
    EXPECT_EQ(b->recv_buf, nullptr);

    // Deleting one removes that one, not its stamp twin.
    EXPECT_EQ(zeb_msg_del(b), ZEB_OK);
    EXPECT_NE(a->send_buf, nullptr);
    EXPECT_NE(a->recv_buf, nullptr);
    EXPECT_EQ(zeb_msg_del(b), ZEB_ERR_NOT_FOUND);
    UserSend(Encode(Reply(a, 4, 1, {5}, ZEB_STATE_LAST)));
    EXPECT_EQ(RecvBuf(a), (Bytes{7, 5, 7, 7}));
    EXPECT_EQ(zeb_msg_del(a), ZEB_OK);
}

TEST_F(ZebRegistry, UnsentDescriptorsWithEqualStampsAreKeptApart) {
    // Before a listener exists nothing is stamped: both keep stamp 0.
    zeb_msg_desc* a = Desc(1, 10);
    zeb_msg_desc* b = Desc(2, 10);
    ASSERT_EQ(zeb_msg_add(a), ZEB_ERR_NO_LISTENER);
    EXPECT_EQ(zeb_msg_del(b), ZEB_ERR_NOT_FOUND);
    EXPECT_NE(a->send_buf, nullptr);
    EXPECT_EQ(zeb_msg_del(a), ZEB_OK);
}

// func serves both to choose the call and as the expected start of the log line, so it must be
// spelled exactly like the function.
struct MutexCase {
    const char* func;
    bool fail_take;
    int want;
};

class ZebMutex : public ZebFixture, public ::testing::WithParamInterface<MutexCase> {};

TEST_P(ZebMutex, FailuresGiveTheirCodeAndMessage) {
    const MutexCase& c = GetParam();
    const std::string func = c.func;
    Listen();
    zeb_msg_desc* d = Desc(8, 100);
    if (func != "zeb_msg_add") {
        // Notify and delete start from a registered descriptor. Add does not, since its own
        // registration is what is checked at the end.
        ASSERT_EQ(zeb_msg_add(d), ZEB_OK);
    }
    // The add above has already sent a message, so the later check counts from here.
    const size_t sent_before = fake_sent_count();
    (c.fail_take ? fake_fail_take_at : fake_fail_give_at) = 1;

    int r = func == "zeb_msg_add" ? zeb_msg_add(d) : func == "zeb_msg_notify" ? zeb_msg_notify(d) : zeb_msg_del(d);

    EXPECT_EQ(r, c.want);
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u) << fake_log();
    const std::string text = c.fail_take ? " sem mutex lock fail" : " sem mutex unlock fail";
    EXPECT_TRUE(LineMatches(lines[0], func + ":", text)) << lines[0];
    EXPECT_EQ(fake_mutex_held(), 0);

    const size_t sent = fake_sent_count() - sent_before;
    if (func == "zeb_msg_del") {
        // Only a delete that ran released the buffer.
        EXPECT_EQ(d->send_buf == nullptr, !c.fail_take);
    } else {
        // 100 bytes make one chunk. A failed unlock is noticed after sending, so the message has
        // already gone out although an error is returned.
        EXPECT_EQ(sent, c.fail_take ? 0u : 1u);
    }
    if (func == "zeb_msg_add") {
        // Registered when the lock was taken, even if giving it back failed.
        EXPECT_EQ(zeb_msg_del(d), c.fail_take ? ZEB_ERR_NOT_FOUND : ZEB_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Functions, ZebMutex,
    ::testing::Values(MutexCase{"zeb_msg_add", true, ZEB_ERR_LOCK}, MutexCase{"zeb_msg_add", false, ZEB_ERR_UNLOCK},
                      MutexCase{"zeb_msg_notify", true, ZEB_ERR_LOCK},
                      MutexCase{"zeb_msg_notify", false, ZEB_ERR_UNLOCK},
                      MutexCase{"zeb_msg_del", true, ZEB_ERR_LOCK}, MutexCase{"zeb_msg_del", false, ZEB_ERR_UNLOCK}),
    [](const ::testing::TestParamInfo<MutexCase>& i) {
        // Skips the 8 characters of "zeb_msg_", so the first case is called addTake.
        return std::string(i.param.func + 8) + (i.param.fail_take ? "Take" : "Give");
    });

TEST_F(ZebRegistry, NoMemoryForANodeGives27AndRegistersNothing) {
    Listen();
    zeb_msg_desc* d = Desc(6, 10);
    fake_fail_alloc_at = 1;

    EXPECT_EQ(zeb_msg_add(d), ZEB_ERR_NOMEM);
    EXPECT_TRUE(LineMatches(fake_log(), "zeb_msg_add():", " - debug(Out of memory)\n"))
        << fake_log();
    // A listener is present, so the missing message is due to the failed registration: without a
    // node add does not go on to send.
    EXPECT_EQ(fake_sent_count(), 0u);
    EXPECT_EQ(fake_mutex_held(), 0);
    EXPECT_EQ(zeb_msg_del(d), ZEB_ERR_NOT_FOUND);
}

TEST_F(ZebRegistry, NoMemoryAndFailedGiveGives20) {
    Listen();
    zeb_msg_desc* d = Desc(6, 10);
    fake_fail_alloc_at = 1;
    fake_fail_give_at = 1;
    // Two failures but one return code: the failed unlock replaces the out-of-memory result. Both
    // still appear in the log, hence two lines.
    EXPECT_EQ(zeb_msg_add(d), ZEB_ERR_UNLOCK);
    EXPECT_EQ(LogLines().size(), 2u) << fake_log();
}

}  // namespace
}  // namespace zebtest
