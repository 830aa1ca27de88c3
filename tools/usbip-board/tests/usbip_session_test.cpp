// The session against a fake target: what reaches the target for each
// submit, and the replies the client reads back, unlinks included.
#include "usbip_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace usbip {
namespace {

class FakeTarget : public UsbTarget {
public:
    void set_completion(Completion completion) override { completion_ = std::move(completion); }
    void submit(std::uint32_t id, const Transfer& transfer) override { submitted[id] = transfer; }
    bool withdraw(std::uint32_t id) override
    {
        withdrawn.push_back(id);
        return withdrawable;
    }
    void complete(std::uint32_t id, TransferStatus status, std::vector<std::uint8_t> data = {}, std::size_t taken = 0)
    {
        completion_(id, status, std::move(data), taken);
    }

    std::map<std::uint32_t, Transfer> submitted;
    std::vector<std::uint32_t> withdrawn;
    bool withdrawable = true;

private:
    Completion completion_;
};

struct Reply {
    std::uint32_t command = 0, seqnum = 0;
    std::int32_t status = 0, actual_length = 0;
    std::vector<std::uint8_t> data;
};

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The replies in `bytes`; `in_seqnums` are the submits whose data follow.
std::vector<Reply> replies(const std::vector<std::uint8_t>& bytes, const std::set<std::uint32_t>& in_seqnums)
{
    std::vector<Reply> out;
    std::size_t at = 0;
    while (at + header_size <= bytes.size()) {
        Reply r{get32(bytes, at), get32(bytes, at + 4), std::int32_t(get32(bytes, at + 20)),
                std::int32_t(get32(bytes, at + 24)), {}};
        at += header_size;
        if (r.command == ret_submit && in_seqnums.count(r.seqnum)) {
            r.data.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + r.actual_length));
            at += std::size_t(r.actual_length);
        }
        out.push_back(r);
    }
    EXPECT_EQ(at, bytes.size()) << "trailing bytes";
    return out;
}

Submit submit(std::uint32_t seqnum, bool in, std::uint32_t endpoint, std::int32_t length,
              std::array<std::uint8_t, 8> setup = {}, std::vector<std::uint8_t> data = {})
{
    Submit s;
    s.seqnum = seqnum;
    s.direction = in ? direction_in : direction_out;
    s.endpoint = endpoint;
    s.transfer_length = length;
    s.setup = setup;
    s.out_data = std::move(data);
    return s;
}

void feed(Session& session, const Command& command)
{
    std::vector<std::uint8_t> bytes = std::visit([](const auto& c) { return encode(c); }, command);
    session.feed(bytes.data(), bytes.size());
}

TEST(UsbipSession, TransfersReachTheTargetAsTheyWereSubmitted)
{
    FakeTarget target;
    Session session(target);
    feed(session, submit(1, true, 0, 255, {0x80, 0x06, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00}));
    feed(session, submit(2, false, 0, 5, {0x21, 0x09, 0x00, 0x03, 0, 0, 5, 0}, {0, 0xE1, 0, 0, 0}));
    feed(session, submit(3, true, 0x81, 64));
    feed(session, submit(4, false, 2, 3, {}, {1, 2, 3}));
    ASSERT_EQ(target.submitted.size(), 4u);
    struct Expect {
        std::uint32_t id;
        std::uint8_t endpoint;
        bool in;
        std::size_t in_length;
        std::size_t out_length;
    };
    for (const Expect& e : {Expect{1, 0, true, 255, 0}, Expect{2, 0, false, 0, 5}, Expect{3, 1, true, 64, 0},
                            Expect{4, 2, false, 0, 3}}) {
        const Transfer& t = target.submitted.at(e.id);
        EXPECT_EQ(t.endpoint, e.endpoint) << e.id;
        EXPECT_EQ(t.in, e.in) << e.id;
        EXPECT_EQ(t.in_length, e.in_length) << e.id;
        EXPECT_EQ(t.out_data.size(), e.out_length) << e.id;
    }
    EXPECT_EQ(target.submitted.at(1).setup[2], 0x02);
    EXPECT_EQ(target.submitted.at(2).out_data[1], 0xE1);
    EXPECT_EQ(session.pending(), 4u);
}

TEST(UsbipSession, CompletionsAreAnsweredInTheOrderTheyCome)
{
    FakeTarget target;
    Session session(target);
    feed(session, submit(1, true, 0, 18, {0x80, 0x06, 0x00, 0x01, 0, 0, 18, 0}));
    feed(session, submit(2, false, 0, 5, {0x21, 0x09, 0x00, 0x03, 0, 0, 5, 0}, {0, 0x25, 0, 0, 0}));
    feed(session, submit(3, true, 1, 64));
    feed(session, submit(4, false, 2, 64, {}, std::vector<std::uint8_t>(64, 7)));
    feed(session, submit(5, true, 0, 64, {0x80, 0x06, 0x00, 0x01, 0, 0, 64, 0}));
    target.complete(4, TransferStatus::ok, {}, 64);
    target.complete(3, TransferStatus::ok, std::vector<std::uint8_t>(64, 9));
    target.complete(1, TransferStatus::ok, std::vector<std::uint8_t>(18, 1));
    target.complete(2, TransferStatus::ok, {}, 5);
    target.complete(5, TransferStatus::stall);
    std::vector<Reply> r = replies(session.take_output(), {1, 3, 5});
    ASSERT_EQ(r.size(), 5u);
    struct Expect {
        std::uint32_t seqnum;
        std::int32_t status;
        std::int32_t actual;
        std::size_t data;
    };
    const Expect expected[] = {{4, 0, 64, 0}, {3, 0, 64, 64}, {1, 0, 18, 18}, {2, 0, 5, 0}, {5, -EPIPE, 0, 0}};
    for (std::size_t i = 0; i < r.size(); i++) {
        EXPECT_EQ(r[i].command, ret_submit);
        EXPECT_EQ(r[i].seqnum, expected[i].seqnum);
        EXPECT_EQ(r[i].status, expected[i].status) << expected[i].seqnum;
        EXPECT_EQ(r[i].actual_length, expected[i].actual) << expected[i].seqnum;
        EXPECT_EQ(r[i].data.size(), expected[i].data) << expected[i].seqnum;
    }
    EXPECT_EQ(r[1].data[63], 9);
    EXPECT_EQ(session.pending(), 0u);
}

TEST(UsbipSession, UnlinkOfAPendingSubmitCancelsItAndItsCompletionIsNeverSent)
{
    for (bool withdrawable : {true, false}) {
        FakeTarget target;
        target.withdrawable = withdrawable;
        Session session(target);
        feed(session, submit(10, true, 1, 64));
        feed(session, Unlink{11, 0, direction_out, 1, 10});
        EXPECT_EQ(target.withdrawn, std::vector<std::uint32_t>{10});
        // A target that could not withdraw it completes it later: dropped.
        target.complete(10, TransferStatus::ok, std::vector<std::uint8_t>(64, 1));
        std::vector<Reply> r = replies(session.take_output(), {10});
        ASSERT_EQ(r.size(), 1u) << withdrawable;
        EXPECT_EQ(r[0].command, ret_unlink);
        EXPECT_EQ(r[0].seqnum, 11u);
        EXPECT_EQ(r[0].status, -ECONNRESET);
    }
}

TEST(UsbipSession, UnlinkOfACompletedSubmitIsAnsweredWithZero)
{
    FakeTarget target;
    Session session(target);
    feed(session, submit(20, false, 2, 2, {}, {1, 2}));
    target.complete(20, TransferStatus::ok, {}, 2);
    feed(session, Unlink{21, 0, direction_out, 2, 20});
    EXPECT_TRUE(target.withdrawn.empty());
    std::vector<Reply> r = replies(session.take_output(), {});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].command, ret_submit);
    EXPECT_EQ(r[1].command, ret_unlink);
    EXPECT_EQ(r[1].seqnum, 21u);
    EXPECT_EQ(r[1].status, 0);
}

TEST(UsbipSession, FailuresReachTheClientAsErrnos)
{
    struct Case {
        TransferStatus status;
        std::int32_t expected;
    };
    for (const Case& c : {Case{TransferStatus::stall, -EPIPE}, Case{TransferStatus::no_response, -EPROTO},
                          Case{TransferStatus::timeout, -ETIMEDOUT}, Case{TransferStatus::gone, -ESHUTDOWN},
                          Case{TransferStatus::cancelled, -ECONNRESET}}) {
        FakeTarget target;
        Session session(target);
        feed(session, submit(1, true, 1, 64));
        target.complete(1, c.status);
        std::vector<Reply> r = replies(session.take_output(), {1});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].status, c.expected);
        EXPECT_EQ(r[0].actual_length, 0);
    }
}

TEST(UsbipSession, ASessionEndedWithdrawsWhatIsPending)
{
    FakeTarget target;
    {
        Session session(target);
        feed(session, submit(1, true, 1, 64));
        feed(session, submit(2, false, 2, 1, {}, {5}));
        target.complete(2, TransferStatus::ok, {}, 1);
    }
    EXPECT_EQ(target.withdrawn, std::vector<std::uint32_t>{1});
}

}  // namespace
}  // namespace usbip
