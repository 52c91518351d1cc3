// zeb: messages from user space, the listener, acknowledgements and the
// gathering of chunks into receive buffers.
#include "zeb_fixture.h"


namespace zebtest {
namespace {

// Drives the receive path from the user side and reads the outcome from the descriptor, the
// recorded acknowledgements and the log. Messages are put together with Reply or UserMsg, turned
// into bytes by Encode, joined by Concat where several share a buffer, and delivered by UserSend.
// The handler finds the descriptor by comparing the message's sequence with its stamp, so tests
// usually call Listen, then Sent, before replying. Failure switches are set after that setup, so
// that they hit the message under test and not the preparation.
class ZebReceive : public ZebFixture {
protected:
    // A registered descriptor, already sent to the listener.
    zeb_msg_desc* Sent(u32 id = 1, unsigned len = 10) {
        zeb_msg_desc* d = Desc(id, len);
        // Needs a Listen beforehand: without a listener zeb_msg_add still registers but answers
        // ZEB_ERR_NO_LISTENER, and this expectation fails.
        EXPECT_EQ(zeb_msg_add(d), ZEB_OK);
        return d;
    }
};

TEST_F(ZebReceive, StateZeroMakesTheSenderTheListenerWhateverItsSequence) {
    zeb_msg_desc* d = Desc(1, 10);
    ASSERT_EQ(zeb_msg_notify(d), ZEB_ERR_NO_LISTENER);

    Listen(500);   // sequence matches nothing
    ASSERT_EQ(zeb_msg_notify(d), ZEB_OK);
    EXPECT_EQ(fake_sent_at(0)->pid, 500u);
    EXPECT_EQ(SentAt(0).nlh.nlmsg_pid, 500u);

    // A later process registering the same way takes over.
    Listen(600);
    ASSERT_EQ(zeb_msg_notify(d), ZEB_OK);
    EXPECT_EQ(fake_sent_at(1)->pid, 600u);

    // Other states leave the listener alone.
    UserMsg m;
    m.state = ZEB_STATE_LAST;
    UserSend(Encode(m), 700);
    ASSERT_EQ(zeb_msg_notify(d), ZEB_OK);
    EXPECT_EQ(fake_sent_at(2)->pid, 600u);
    EXPECT_EQ(fake_ack_count(), 0u) << "nobody asked for an acknowledgement";
}

// Crosses two independent choices: whether the sequence equals the descriptor's stamp, and whether
// the message carries kAck.
struct AckCase {
    bool matches;
    bool asks;
};
class ZebAck : public ZebReceive, public ::testing::WithParamInterface<AckCase> {};

TEST_P(ZebAck, AcknowledgedOnRequestWhetherOrNotItMatched) {
    Listen();
    zeb_msg_desc* d = Sent();
    UserMsg m = Reply(d, 4, 0, {1}, ZEB_STATE_MORE, GetParam().asks ? kAck : 0);
    // d is the only descriptor this test registers, so one past its stamp belongs to nobody.
    if (!GetParam().matches) m.seq = d->stamp + 1;
    UserSend(Encode(m), 31);

    ASSERT_EQ(fake_ack_count(), GetParam().asks ? 1u : 0u);
    if (GetParam().asks) {
        const fake_ack* a = fake_ack_at(0);
        EXPECT_EQ(a->err, 0);
        EXPECT_EQ(a->seq, m.seq);
        EXPECT_EQ(a->pid, 31u);
        EXPECT_TRUE(a->inside);
    }
    // An unmatched message is acknowledged with error 0 too, so the acknowledgement alone does not
    // tell the sender that its chunk was stored. The buffer does.
    EXPECT_EQ(d->recv_buf != nullptr, GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZebAck,
                         ::testing::Values(AckCase{true, true}, AckCase{false, true}, AckCase{true, false},
                                           AckCase{false, false}),
                         [](const ::testing::TestParamInfo<AckCase>& i) {
                             return std::string(i.param.matches ? "Matched" : "Unmatched") +
                                    (i.param.asks ? "Asks" : "Silent");
                         });

TEST_F(ZebReceive, ChunksAreGatheredIntoAZeroedBufferOfTheFirstLength) {
    Listen();
    zeb_msg_desc* d = Sent();
    const Bytes whole = Fill(2500, 3);
    auto part = [&](size_t off, size_t n) { return Bytes(whole.begin() + off, whole.begin() + off + n); };

    // Out of order; the buffer is sized by the first message and zeroed.
    UserSend(Encode(Reply(d, 3000, 1024, part(1024, 1024))));
    ASSERT_NE(d->recv_buf, nullptr);
    // The announced 3000 bytes are 500 more than are ever sent. Bytes 2500 to 2999 must therefore
    // still be zero at the end, which shows that the allocation was cleared.
    EXPECT_EQ(d->recv_len, 3000);
    EXPECT_EQ(d->state, u32(ZEB_STATE_MORE));
    Bytes want(3000, 0);
    std::copy(whole.begin() + 1024, whole.begin() + 2048, want.begin() + 1024);
    EXPECT_EQ(RecvBuf(d), want);
    const u8* buf = d->recv_buf;

    UserSend(Encode(Reply(d, 9999, 0, part(0, 1024))));       // later lengths change nothing
    UserSend(Encode(Reply(d, 3000, 2048, part(2048, 452), ZEB_STATE_LAST)));
    std::copy(whole.begin(), whole.end(), want.begin());
    EXPECT_EQ(d->recv_buf, buf) << "allocated once";
    EXPECT_EQ(d->recv_len, 3000);
    EXPECT_EQ(RecvBuf(d), want);
    EXPECT_EQ(d->state, u32(ZEB_STATE_LAST));
    // The three are the registry node, the send buffer and the one receive buffer; a buffer
    // allocated anew and not released would make it four.
    EXPECT_EQ(fake_live_allocs(), allocs_ + 3);
}

TEST_F(ZebReceive, StateFollowsEveryMessage) {
    Listen();
    zeb_msg_desc* d = Sent();
    // The values go up and down and include some without a name here, so the state is stored as
    // received. State 0 also registers the sender, yet must still reach the matching descriptor.
    for (u32 state : {5u, 2u, 3u, 0u, 9u}) {
        UserSend(Encode(Reply(d, 16, 0, {1}, state)));
        EXPECT_EQ(d->state, state);
    }
}

TEST_F(ZebReceive, EmptyReplyCompletesWithoutBuffer) {
    Listen();
    zeb_msg_desc* d = Sent();
    UserSend(Encode(Reply(d, 0, 0, {}, ZEB_STATE_LAST)));
    EXPECT_EQ(d->state, u32(ZEB_STATE_LAST));
    // A receive length of 0 leaves nothing to allocate, so the pointer stays null instead of
    // pointing at an empty block.
    EXPECT_EQ(d->recv_buf, nullptr);
    EXPECT_EQ(d->recv_len, 0);
}

TEST_F(ZebReceive, SeveralMessagesInOneBuffer) {
    Listen();
    zeb_msg_desc* a = Sent(1);
    // The stamp is taken from jiffies at sending. Without this step both descriptors would share
    // one, and b's reply would go to a.
    jiffies++;
    zeb_msg_desc* b = Sent(2);
    ASSERT_NE(a->stamp, b->stamp);

    // Lengths not a multiple of 4: each next message starts at the next 4.
    const Bytes buf = Concat({Encode(Reply(a, 16, 0, {1, 2, 3, 4, 5}, 2, kAck)),       // 37 -> 40
                              Encode(Reply(b, 8, 2, {9}, 3, kAck)),                     // 33 -> 36
                              Encode(Reply(a, 16, 5, {6, 7, 8}, 3, kAck))});            // 35 -> 36
    ASSERT_EQ(buf.size(), 112u);
    UserSend(buf);

    // Bytes 0 to 4 come from the first message and 5 to 7 from the third. Handling b in between
    // must not disturb what a has gathered.
    EXPECT_EQ(RecvBuf(a), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(RecvBuf(b), (Bytes{0, 0, 9, 0, 0, 0, 0, 0}));
    EXPECT_EQ(a->state, 3u);
    ASSERT_EQ(fake_ack_count(), 3u);
    EXPECT_EQ(fake_ack_at(0)->offset, 0u);
    // Offsets are the padded starts: 0, then 40, then 40 + 36 = 76. They tie each acknowledgement
    // to its own message.
    EXPECT_EQ(fake_ack_at(1)->offset, 40u);
    EXPECT_EQ(fake_ack_at(2)->offset, 76u);
}

TEST_F(ZebReceive, LastMessageMayEndUnpadded) {
    Listen();
    zeb_msg_desc* d = Sent();
    Bytes one = Encode(Reply(d, 16, 0, {1, 2, 3}, 3, kAck));   // 35 bytes, padded to 36
    // Now the message length equals the bytes that are there, while its padded length of 36 is one
    // more. Stepping on by the padded length must count as the end and not wrap the remaining
    // size.
    one.resize(35);
    UserSend(one);
    EXPECT_EQ(RecvBuf(d), (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fake_ack_count(), 1u);
}

// The header's claimed length and the bytes really present are set apart, so that the two can
// disagree.
struct StopCase {
    const char* name;
    int nl_len;      // of the second message
    size_t cut;      // bytes of the second message kept in the buffer
};
class ZebStop : public ZebReceive, public ::testing::WithParamInterface<StopCase> {};

// A broken message ends the buffer: it and everything after it are dropped.
TEST_P(ZebStop, BrokenMessageEndsTheBuffer) {
    Listen();
    zeb_msg_desc* d = Sent();
    UserMsg second = Reply(d, 16, 4, {4, 4}, 3, kAck);
    second.nl_len = GetParam().nl_len;
    Bytes b2 = Encode(second);
    // Two data bytes make 34, padded to 36, so a cut of 36 leaves the third message exactly where
    // it belongs. It is the bad length field alone that causes it to be dropped.
    b2.resize(GetParam().cut);
    const Bytes buf = Concat({Encode(Reply(d, 16, 0, {1}, 2, kAck)), b2, Encode(Reply(d, 16, 8, {8}, 3, kAck))});
    UserSend(buf);

    // Had the walk gone on, bytes 4 and 5 would hold 4 and byte 8 would hold 8. State 2 and the
    // single acknowledgement also come from the first message.
    EXPECT_EQ(RecvBuf(d), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d->state, 2u);
    EXPECT_EQ(fake_ack_count(), 1u);
}

// 12 is less than a netlink header, 0 would keep the walk on the same message, and 4000 exceeds
// the 72 bytes left at that point.
INSTANTIATE_TEST_SUITE_P(Cases, ZebStop,
                         ::testing::Values(StopCase{"LengthBelow16", 12, 36}, StopCase{"LengthZero", 0, 36},
                                           StopCase{"LengthBeyondBuffer", 4000, 36}),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return i.param.name; });

TEST_F(ZebReceive, FewerThan16BytesLeftAreIgnored) {
    Listen();
    zeb_msg_desc* d = Sent();
    // The first message takes 36 bytes and leaves 12, too few for a netlink header, so the 0xFF
    // bytes must not be taken as a length.
    Bytes buf = Concat({Encode(Reply(d, 4, 0, {1}, 3, kAck)), Bytes(12, 0xFF)});
    UserSend(buf);
    EXPECT_EQ(RecvBuf(d), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(fake_ack_count(), 1u);
}

struct BoundsCase {
    const char* name;
    uint16_t recv_len;
    uint16_t off;
    size_t data;      // bytes carried
    int chunk_len;    // claimed; -1: as carried
};
class ZebBounds : public ZebReceive, public ::testing::WithParamInterface<BoundsCase> {};

// Chunks that would leave the receive buffer or read past their message are
// refused: nothing is copied, the state stays, the sender learns why.
TEST_P(ZebBounds, OutOfBoundsChunkIsRefused) {
    const BoundsCase& c = GetParam();
    Listen();
    zeb_msg_desc* d = Sent();
    // Starting from a buffer full of known bytes makes any stray write by the refused chunk
    // visible.
    UserSend(Encode(Reply(d, 100, 0, Fill(100, 1), 2)));   // buffer of 100, full
    const Bytes before = RecvBuf(d);
    ASSERT_EQ(before.size(), 100u);

    UserMsg bad = Reply(d, c.recv_len, c.off, Fill(c.data, 0x80), 3, kAck);
    bad.chunk_len = c.chunk_len;
    // Followed by a good message whose bytes must not be taken as chunk data.
    UserSend(Concat({Encode(bad), Encode(Reply(d, 100, 99, {0x42}, 5, kAck))}));

    Bytes after = before;
    // Offset 99 is the last valid byte, so this also shows that a chunk ending exactly at the
    // buffer's end is accepted: 99 + 1 = 100.
    after[99] = 0x42;
    EXPECT_EQ(RecvBuf(d), after);
    EXPECT_EQ(d->state, 5u);
    ASSERT_EQ(fake_ack_count(), 2u);
    EXPECT_EQ(fake_ack_at(0)->err, -EINVAL);
    EXPECT_EQ(fake_ack_at(1)->err, 0);
}

// With a buffer of 100, 90 + 11 = 101 is one too many and offset 100 is already outside. The
// claimed 60000 does not enlarge it, so 90 + 20 = 110 fails. 65535 + 2 would wrap to 1 in 16 bits,
// so the sum needs a wider type. The last two claim 64 and 8 bytes but carry 4 and none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZebBounds,
    ::testing::Values(BoundsCase{"EndBeyondBuffer", 100, 90, 11, -1}, BoundsCase{"OffsetBeyondBuffer", 100, 100, 1, -1},
                      BoundsCase{"LargerLengthIgnored", 60000, 90, 20, -1},
                      BoundsCase{"OffsetWraps", 100, 65535, 2, -1},
                      BoundsCase{"DataRunsPastMessage", 100, 0, 4, 64},
                      BoundsCase{"NoDataAtAll", 100, 0, 0, 8}),
    [](const ::testing::TestParamInfo<BoundsCase>& i) { return i.param.name; });

TEST_F(ZebReceive, FirstChunkBeyondItsOwnLengthAllocatesNothing) {
    Listen();
    zeb_msg_desc* d = Sent();
    // 8 + 3 = 11 exceeds the announced 10. The check has to come before the allocation, or a
    // refused first message would fix the buffer's size.
    UserSend(Encode(Reply(d, 10, 8, {1, 2, 3}, 3, kAck)));
    EXPECT_EQ(d->recv_buf, nullptr);
    EXPECT_EQ(d->recv_len, 0);
    EXPECT_EQ(d->state, u32(ZEB_STATE_LAST)) << "from the send";
    EXPECT_EQ(fake_ack_at(0)->err, -EINVAL);
}

TEST_F(ZebReceive, MessageTooShortForAHeaderIsNotRead) {
    Listen();
    zeb_msg_desc* d = Sent();
    // The listen state is chosen on purpose: if the handler read the header anyway, sender 900
    // would take over as listener, which the last check would reveal.
    UserMsg m = Reply(d, 16, 0, {}, ZEB_STATE_LISTEN, kAck);
    m.nl_len = 20;   // the zeb header would run past the message

    UserSend(Encode(m), 900);   // alone: a header read would leave the buffer
    ASSERT_EQ(fake_ack_count(), 1u);
    EXPECT_EQ(fake_ack_at(0)->err, -EINVAL);

    UserSend(Concat({Encode(m), Encode(Reply(d, 4, 0, {6}, 3))}), 900);
    EXPECT_EQ(RecvBuf(d), (Bytes{6, 0, 0, 0})) << "the next message is still handled";
    // The good reply did not ask for an acknowledgement, so the two come from the two short
    // messages.
    EXPECT_EQ(fake_ack_count(), 2u);

    ASSERT_EQ(zeb_msg_notify(d), ZEB_OK);
    EXPECT_EQ(fake_sent_at(fake_sent_count() - 1)->pid, kListener) << "no new listener";
}

TEST_F(ZebReceive, ReceiveBufferAllocationFailureIsSurvived) {
    Listen();
    zeb_msg_desc* d = Sent();
    // Set after Sent, so the allocation that fails is the receive buffer, not the node or the send
    // buffer.
    fake_fail_alloc_at = 1;
    UserSend(Encode(Reply(d, 64, 0, {1, 2}, 3, kAck)));
    EXPECT_EQ(d->recv_buf, nullptr);
    // Length and pointer must stay in step: with recv_len still 0, the next message can size the
    // buffer afresh.
    EXPECT_EQ(d->recv_len, 0);
    EXPECT_EQ(d->state, u32(ZEB_STATE_LAST)) << "from the send, not the lost chunk";
    ASSERT_EQ(fake_ack_count(), 1u);
    EXPECT_EQ(fake_ack_at(0)->err, -ENOMEM);

    // The next message allocates.
    UserSend(Encode(Reply(d, 64, 2, {3}, 2)));
    ASSERT_NE(d->recv_buf, nullptr);
    EXPECT_EQ(d->recv_len, 64);
    EXPECT_EQ(d->recv_buf[2], 3);
}

TEST_F(ZebReceive, LockFailureIsReportedAndAcknowledged) {
    zeb_msg_desc* d = Desc(1, 10);
    ASSERT_EQ(zeb_msg_add(d), ZEB_ERR_NO_LISTENER);
    // Fails the lock for the first message. The second one gets through, so the lock is taken per
    // message and not once for the whole buffer.
    fake_fail_take_at = 1;
    // A listener registration without a request for acknowledgement.
    UserMsg reg;
    reg.state = ZEB_STATE_LISTEN;
    reg.seq = d->stamp;
    reg.recv_len = 4;
    // The sequence matches and a data byte is carried, so if the message were handled despite the
    // failed lock, byte 0 of the buffer would become 1.
    reg.data = {1};
    UserSend(Concat({Encode(reg), Encode(Reply(d, 4, 1, {2}, 3))}));

    EXPECT_TRUE(LineMatches(LogLines().at(0), "zeb_msg_receive_handler:", " sem mutex lock fail"))
        << fake_log();
    ASSERT_EQ(fake_ack_count(), 1u) << "acknowledged although not asked";
    // Error 0 here does not mean that the message took effect; the checks below show that it did
    // not.
    EXPECT_EQ(fake_ack_at(0)->err, 0);
    EXPECT_EQ(fake_ack_at(0)->offset, 0u);
    // The second message went through. The listener is set under the lock
    // only: the registration whose lock failed did not happen.
    EXPECT_EQ(RecvBuf(d), (Bytes{0, 2, 0, 0}));
    EXPECT_EQ(zeb_msg_notify(d), ZEB_ERR_NO_LISTENER);
    Listen();
    ASSERT_EQ(zeb_msg_notify(d), ZEB_OK);
    EXPECT_EQ(fake_sent_at(0)->pid, kListener);
}

// Only a sender with CAP_NET_ADMIN becomes the listener; a refused one is
// answered -EPERM whether or not it asked, and its message changes nothing.
TEST_F(ZebReceive, UnprivilegedSenderCannotBecomeTheListener) {
    Listen(500);
    zeb_msg_desc* d = Sent();
    // Listen may have been checked itself, so the test counts from here.
    const int checks = fake_capable_checks();
    fake_sender_unprivileged = 1;
    // One attempt without and one with the request flag; both must be answered.
    for (int ack : {0, int(kAck)}) {
        UserMsg m = Reply(d, 4, 0, {9}, ZEB_STATE_LISTEN, uint16_t(ack));
        UserSend(Encode(m), 666);
    }
    EXPECT_EQ(fake_capable_checks(), checks + 2);
    ASSERT_EQ(fake_ack_count(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(fake_ack_at(i)->err, -EPERM);
        EXPECT_EQ(fake_ack_at(i)->pid, 666u);
    }
    EXPECT_EQ(d->recv_buf, nullptr) << "the refused message gathered nothing";
    ASSERT_EQ(zeb_msg_notify(d), ZEB_OK);
    EXPECT_EQ(fake_sent_at(fake_sent_count() - 1)->pid, 500u) << "the listener stays";

    // Its other messages are served as before.
    UserSend(Encode(Reply(d, 4, 0, {7}, ZEB_STATE_LAST)), 666);
    EXPECT_EQ(RecvBuf(d), (Bytes{7, 0, 0, 0}));

    fake_sender_unprivileged = 0;
    Listen(777);
    ASSERT_EQ(zeb_msg_notify(d), ZEB_OK);
    EXPECT_EQ(fake_sent_at(fake_sent_count() - 1)->pid, 777u);
}

TEST_F(ZebReceive, UnlockFailureIsReportedAndAcknowledged) {
    Listen();
    zeb_msg_desc* d = Sent();
    // Unlike a failed lock, a failed unlock comes after the work is done, so the chunk is stored
    // and the acknowledgement is sent on top.
    fake_fail_give_at = 1;
    UserSend(Encode(Reply(d, 4, 0, {1}, 3)));

    EXPECT_TRUE(LineMatches(LogLines().at(0), "zeb_msg_receive_handler:", " sem mutex unlock fail"))
        << fake_log();
    ASSERT_EQ(fake_ack_count(), 1u);
    EXPECT_EQ(fake_ack_at(0)->err, 0);
    EXPECT_EQ(RecvBuf(d), (Bytes{1, 0, 0, 0}));
}

TEST_F(ZebReceive, EveryWaitingBufferIsHandledAndReleased) {
    Listen();
    zeb_msg_desc* d = Sent();
    for (uint16_t i = 0; i < 3; i++) {
        Bytes b = Encode(Reply(d, 3, i, {uint8_t(i + 1)}));
        // Queues without running the handler, so that three buffers are waiting when the single
        // input call comes. Byte i + 1 goes to offset i, which gives 1, 2, 3 if none is skipped.
        ASSERT_EQ(fake_user_queue(b.data(), unsigned(b.size()), kListener), 0);
    }
    EXPECT_EQ(fake_live_skbs(), 3);
    ASSERT_EQ(fake_run_input(), 0);
    EXPECT_EQ(RecvBuf(d), (Bytes{1, 2, 3}));
    EXPECT_EQ(fake_live_skbs(), 0);
}

}  // namespace
}  // namespace zebtest
