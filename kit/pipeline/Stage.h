// A stage of an engine: an object that owns its library context and its
// state, runs on a thread of its own, takes messages from one input queue and
// sends messages on to the input queues of the stages after it.
//
//   owner               stage thread
//   ─────               ────────────
//   SendTo(next)...     (before Start: where the stage's messages go)
//   Start()  ────────▶  Open()
//                       Handle(message) for each message of the input,
//                         until one returns Leave or the input is closed
//                       the input closes (however the loop ended)
//                       Close()
//   Cancel() ────────▶  the input closes: a waiting Pop or Send returns
//   Join()   ◀────────  the thread has left
//
// A stage ends of itself on End (it gives back what it holds, sends End on and
// returns Leave) or on a failure (Fail sends an Error message on). Cancel is
// the hard stop: the owner cancels every stage of a graph, then joins them;
// since every output is the input of another stage (or a queue the owner
// closes), no thread stays waiting. Nothing but the stage's thread touches
// its state between Start and Join; the owner reads Error and Reason after
// Join.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/StageMessage.h"
#include "pipeline/StageQueue.h"

namespace corvane {

using TMessageQueue = TStageQueue<TStageMessage>;

class TStage {
  public:
    enum class TStep : uint8_t { Continue, Leave };

    // Capacity: the entries the input queue holds before a sender waits.
    TStage(std::string Name, size_t Capacity);
    // A stage that takes its messages from a queue its owner keeps: the queue
    // outlives the stage (a stage of the same kind may be started on it anew),
    // and Cancel closes it all the same.
    TStage(std::string Name, TMessageQueue& Input);
    // A derived stage calls Cancel and Join in its own destructor, so that
    // its thread has left before its members go.
    virtual ~TStage();
    TStage(const TStage&) = delete;
    TStage& operator=(const TStage&) = delete;

    const std::string& Name() const { return FName; }
    TMessageQueue& Input() { return *FInput; }
    // Adds a queue the stage's messages go to; only before Start.
    void SendTo(TMessageQueue& Next) { FOutputs.push_back(&Next); }

    void Start();
    // Closes the input: the thread leaves at its next wait. Any thread.
    void Cancel() { FInput->Close(); }
    // Waits for the thread to leave (at once when it never started).
    void Join();

    // After Join: the failure's code (0: none) and what failed.
    int Error() const { return FError; }
    const std::string& Reason() const { return FReason; }

  protected:
    // On the stage's thread, before the first message. A failure: Fail, and Leave.
    virtual TStep Open() { return TStep::Continue; }
    virtual TStep Handle(TStageMessage& Message) = 0;
    // On the stage's thread, after the last message, whatever ended the stage.
    virtual void Close() {}

    // Sends Message to every output (new references for all but the last);
    // false once an output was closed (the stage should leave).
    bool Send(TStageMessage&& Message);
    // Records the failure, sends an Error message on, and gives Leave.
    TStep Fail(int Error, std::string Reason);

  private:
    void Run();

    const std::string FName;
    TMessageQueue FOwnInput;  // the input, unless the owner keeps it
    TMessageQueue* const FInput;
    std::vector<TMessageQueue*> FOutputs;
    int FError = 0;
    std::string FReason;
    std::thread FThread;
};

}  // namespace corvane
