#include <corvane/FFLoad.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pipeline/Stage.h"

using namespace corvane;

namespace {

TFramePtr NumberedFrame(int64_t Pts) {
    TFramePtr Frame(av::av_frame_alloc());
    Frame->format = AV_PIX_FMT_GRAY8;
    Frame->width = Frame->height = 2;
    EXPECT_EQ(av::av_frame_get_buffer(Frame.get(), 0), 0);
    Frame->pts = Pts;
    return Frame;
}

// Adds Step to each frame's time and passes the signals on; fails on a frame
// whose time is FailAt.
class TAddStage : public TStage {
  public:
    TAddStage(int64_t Step, size_t Capacity, int64_t FailAt = -1)
        : TStage("add", Capacity), FStep(Step), FFailAt(FailAt) {}
    // On a queue the test keeps.
    TAddStage(int64_t Step, TMessageQueue& Input) : TStage("add", Input), FStep(Step), FFailAt(-1) {}
    ~TAddStage() override {
        Cancel();
        Join();
    }
    bool Opened = false, Closed = false;

  protected:
    TStep Open() override {
        Opened = true;
        return TStep::Continue;
    }
    TStep Handle(TStageMessage& Message) override {
        if (Message.Frame && Message.Frame->pts == FFailAt) return Fail(AVERROR_INVALIDDATA, "a bad frame");
        if (Message.Frame) Message.Frame->pts += FStep;
        const bool End = Message.Kind == TMessageKind::End;
        if (!Send(std::move(Message))) return TStep::Leave;
        return End ? TStep::Leave : TStep::Continue;
    }
    void Close() override { Closed = true; }

  private:
    const int64_t FStep, FFailAt;
};

// Everything the queue gives until End or an error (or its closing).
std::vector<TStageMessage> Drain(TMessageQueue& Queue) {
    std::vector<TStageMessage> Got;
    while (std::optional<TStageMessage> Message = Queue.Pop()) {
        const TMessageKind Kind = Message->Kind;
        Got.push_back(std::move(*Message));
        if (Kind == TMessageKind::End || Kind == TMessageKind::Error) break;
    }
    return Got;
}

class Stage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader.LoadLibs(AllLibraries)) << FFLoader.LastErrorText(); }
};

TEST_F(Stage, AChainKeepsTheOrderAndEndsOnTheEnd) {
    TMessageQueue Out(2);
    TAddStage First(10, 2), Second(100, 2);
    First.SendTo(Second.Input());
    Second.SendTo(Out);
    First.Start();
    Second.Start();
    std::thread Feeder([&] {
        for (int I = 0; I < 50; ++I) First.Input().Push(TStageMessage::Of(NumberedFrame(I)));
        First.Input().Push(TStageMessage::Flush(1));
        First.Input().Push(TStageMessage::Of(NumberedFrame(7), 1));
        First.Input().Push(TStageMessage::End(1));
    });
    std::vector<TStageMessage> Got = Drain(Out);
    Feeder.join();
    First.Join();
    Second.Join();

    ASSERT_EQ(Got.size(), 53u);
    for (int I = 0; I < 50; ++I) EXPECT_EQ(Got[I].Frame->pts, I + 110);
    EXPECT_EQ(Got[50].Kind, TMessageKind::Flush);
    EXPECT_EQ(Got[51].Frame->pts, 117);
    EXPECT_EQ(Got[51].Serial, 1);
    EXPECT_EQ(Got[52].Kind, TMessageKind::End);
    EXPECT_TRUE(First.Opened && First.Closed && Second.Closed);
    EXPECT_EQ(First.Error(), 0);
}

TEST_F(Stage, AFailureTravelsOnAndTheStageLeaves) {
    TMessageQueue Out(4);
    TAddStage Failing(1, 4, /*FailAt=*/2);
    Failing.SendTo(Out);
    Failing.Start();
    for (int I = 0; I < 4; ++I) Failing.Input().Push(TStageMessage::Of(NumberedFrame(I)));
    std::vector<TStageMessage> Got = Drain(Out);
    Failing.Join();

    ASSERT_EQ(Got.size(), 3u);
    EXPECT_EQ(Got[2].Kind, TMessageKind::Error);
    EXPECT_EQ(Got[2].Error, AVERROR_INVALIDDATA);
    EXPECT_EQ(Got[2].Reason, "a bad frame");
    EXPECT_EQ(Failing.Error(), AVERROR_INVALIDDATA);
    EXPECT_TRUE(Failing.Closed);
}

// A stage on a queue its owner keeps: cancelled, it closes that queue; the
// queue opened again feeds a new stage, and what was queued before goes.
TEST_F(Stage, AStageAnewOnTheOwnersQueue) {
    TMessageQueue In(8), Out(8);
    {
        TAddStage First(1, In);
        First.SendTo(Out);
        EXPECT_EQ(&First.Input(), &In);
        First.Start();
        In.Push(TStageMessage::Of(NumberedFrame(1)));
        ASSERT_EQ(Out.Pop()->Frame->pts, 2);
        First.Cancel();
        First.Join();
        EXPECT_TRUE(In.Closed());
    }
    In.Open();
    TAddStage Second(10, In);
    Second.SendTo(Out);
    Second.Start();
    In.Push(TStageMessage::Of(NumberedFrame(1)));
    In.Push(TStageMessage::End());
    std::vector<TStageMessage> Got = Drain(Out);
    Second.Join();
    ASSERT_EQ(Got.size(), 2u);
    EXPECT_EQ(Got[0].Frame->pts, 11);
    EXPECT_TRUE(Second.Closed);
}

TEST_F(Stage, SeveralOutputsEachGetTheirOwnReference) {
    TMessageQueue A(4), B(4);
    TAddStage Split(0, 4);
    Split.SendTo(A);
    Split.SendTo(B);
    Split.Start();
    TStageMessage Noted = TStageMessage::Of(NumberedFrame(5));
    Noted.Note = std::string("stats");
    Split.Input().Push(std::move(Noted));
    Split.Input().Push(TStageMessage::End());
    std::vector<TStageMessage> GotA = Drain(A), GotB = Drain(B);
    Split.Join();

    ASSERT_EQ(GotA.size(), 2u);
    ASSERT_EQ(GotB.size(), 2u);
    EXPECT_NE(GotA[0].Frame.get(), GotB[0].Frame.get());
    EXPECT_EQ(GotA[0].Frame->pts, 5);
    EXPECT_EQ(GotB[0].Frame->pts, 5);
    // The note travels with the data to each output.
    for (const auto* Got : {&GotA, &GotB}) {
        ASSERT_NE((*Got)[0].NoteAs<std::string>(), nullptr);
        EXPECT_EQ(*(*Got)[0].NoteAs<std::string>(), "stats");
        EXPECT_EQ((*Got)[0].NoteAs<int>(), nullptr);
        EXPECT_EQ((*Got)[1].NoteAs<std::string>(), nullptr);
    }
}

// A stage that left takes nothing more: whoever waits to feed it, or feeds it
// later, is told at once instead of waiting for room that never comes.
TEST_F(Stage, AStageThatLeftRefusesItsInput) {
    TMessageQueue Out(TMessageQueue::Unbounded);
    TAddStage Failing(0, 1, /*FailAt=*/0);
    Failing.SendTo(Out);
    Failing.Start();
    std::thread Feeder([&] {
        int Refused = 0;
        for (int I = 0; I < 4; ++I) Refused += !Failing.Input().Push(TStageMessage::Of(NumberedFrame(I)));
        EXPECT_GE(Refused, 2);
    });
    Feeder.join();
    Failing.Join();
    EXPECT_TRUE(Failing.Input().Closed());
    EXPECT_FALSE(Failing.Input().Push(TStageMessage::End()));
    ASSERT_EQ(Drain(Out).back().Kind, TMessageKind::Error);
}

// A hard stop: one stage waits to send into a full queue nobody reads, the
// other for input that never comes; cancelling both lets both leave.
TEST_F(Stage, CancelEndsStagesWaitingOnEitherSide) {
    TMessageQueue Stuck(1);
    TAddStage Blocked(0, 4), Idle(0, 4);
    Blocked.SendTo(Stuck);
    Blocked.Start();
    Idle.Start();
    for (int I = 0; I < 3; ++I) Blocked.Input().Push(TStageMessage::Of(NumberedFrame(I)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Stuck.Size(), 1u);

    const auto Began = std::chrono::steady_clock::now();
    Stuck.Close();
    Blocked.Cancel();
    Idle.Cancel();
    Blocked.Join();
    Idle.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - Began, std::chrono::seconds(1));
    EXPECT_TRUE(Blocked.Closed && Idle.Closed);
}

TEST(StageQueue, DiscardEmptiesWithoutClosingAndFreesTheWaitingSender) {
    TStageQueue<int> Queue(1);
    ASSERT_TRUE(Queue.Push(1));
    std::thread Sender([&] { EXPECT_TRUE(Queue.Push(2)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Queue.Discard(), 1u);
    Sender.join();
    EXPECT_FALSE(Queue.Closed());
    EXPECT_EQ(Queue.TryPop(), std::optional<int>(2));
    EXPECT_EQ(Queue.TryPop(), std::nullopt);
}

// The measured load follows every way an entry comes and goes, and a closed
// queue opened again is empty and takes entries.
TEST(StageQueue, LoadFollowsTheEntriesAcrossCloseAndOpen) {
    TStageQueue<int> Queue(8, [](const int& Entry) { return TQueueLoad{Entry, 2 * Entry}; });
    auto Bytes = [&] { return Queue.Load().Bytes; };
    for (int Entry : {5, 7, 11}) ASSERT_TRUE(Queue.Push(int(Entry)));
    EXPECT_EQ(Bytes(), 23);
    EXPECT_EQ(Queue.Load().Duration, 46);
    EXPECT_EQ(Queue.Pop(), std::optional<int>(5));
    EXPECT_EQ(Queue.TryPop(), std::optional<int>(7));
    EXPECT_EQ(Bytes(), 11);
    Queue.Discard();
    EXPECT_EQ(Bytes(), 0);
    ASSERT_TRUE(Queue.Push(3));
    Queue.Close();
    EXPECT_EQ(Bytes(), 0);
    EXPECT_FALSE(Queue.Push(4));
    Queue.Open();
    EXPECT_FALSE(Queue.Closed());
    EXPECT_EQ(Queue.TryPop(), std::nullopt);
    ASSERT_TRUE(Queue.Push(4));
    EXPECT_EQ(Bytes(), 4);
    // Without a measure only the count is kept.
    TStageQueue<int> Plain(2);
    ASSERT_TRUE(Plain.Push(9));
    EXPECT_EQ(Plain.Load().Bytes, 0);
    EXPECT_EQ(Plain.Size(), 1u);
}

}  // namespace
