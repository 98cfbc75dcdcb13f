// What travels between the stages of an engine: data (a packet or a frame),
// or one of the few signals that change how the data that follows is read.
//
//   Data          a packet or a frame, in the time base the sender and the
//                 receiver agreed on when the graph was built
//   Flush         drop what you hold and start afresh (a seek); the data that
//                 follows carries Serial, the generation the flush opened
//   End           the stream ended; give back what you hold, then send End on
//   FormatChange  the frames that follow differ in format from those before
//                 (size, pixel or sample format, layout): Frame is the first
//                 of them, and a receiver that depends on the format rebuilds
//                 itself before it takes it
//   Error         the sender failed: Error is the libraries' code, Reason says
//                 what failed; nothing follows
//
// Beside its data a message may carry a Note: what the two stages of one
// engine agreed to pass along with it (the settings an encoder takes with a
// frame, the statistics line it made with a packet, how far a file got). A
// stage that does not know the note passes it on untouched.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <utility>

#include "base/LibAVHolders.h"

namespace corvane {

enum class TMessageKind : uint8_t { Data, Flush, End, FormatChange, Error };

struct TStageMessage {
    TMessageKind Kind = TMessageKind::Data;
    TPacketPtr Packet;   // Data: a packet, or
    TFramePtr Frame;     // Data, FormatChange: a frame
    int Serial = 0;      // the flush generation the message belongs to
    int Error = 0;       // Error: the libraries' code (negative)
    std::string Reason;  // Error: what failed, for a person
    std::any Note;       // what travels beside the data, if anything

    // The note as a T; null when there is none or it is of another type.
    template <class T>
    const T* NoteAs() const {
        return std::any_cast<T>(&Note);
    }

    static TStageMessage Of(TPacketPtr Packet, int Serial = 0) {
        TStageMessage Message;
        Message.Packet = std::move(Packet);
        Message.Serial = Serial;
        return Message;
    }
    static TStageMessage Of(TFramePtr Frame, int Serial = 0) {
        TStageMessage Message;
        Message.Frame = std::move(Frame);
        Message.Serial = Serial;
        return Message;
    }
    static TStageMessage Flush(int Serial) { return Signal(TMessageKind::Flush, Serial); }
    static TStageMessage End(int Serial = 0) { return Signal(TMessageKind::End, Serial); }
    static TStageMessage FormatChange(TFramePtr First, int Serial = 0) {
        TStageMessage Message = Of(std::move(First), Serial);
        Message.Kind = TMessageKind::FormatChange;
        return Message;
    }
    static TStageMessage Failure(int Error, std::string Reason, int Serial = 0) {
        TStageMessage Message = Signal(TMessageKind::Error, Serial);
        Message.Error = Error;
        Message.Reason = std::move(Reason);
        return Message;
    }

    bool IsData() const { return Kind == TMessageKind::Data; }
    // A second message with the same kind and new references to the same data
    // (for a stage that feeds several others). Empty data when a reference
    // could not be made: the caller treats that as out of memory.
    TStageMessage Copy() const;

  private:
    static TStageMessage Signal(TMessageKind Kind, int Serial) {
        TStageMessage Message;
        Message.Kind = Kind;
        Message.Serial = Serial;
        return Message;
    }
};

}  // namespace corvane
