#pragma once
// Copies the values of a validated answer in a link's rxFrame into the unit's
// DeviceState. The layout is chosen by the request in txFrame, not by anything in the
// answer. The forms without a link work on the process's default link.

#include <cstdint>

struct LinkState;
struct DeviceState;

// How the closed frame in rxFrame stands against the request in txFrame. The frame
// carries nothing that ties it to its request but its shape, so a frame of another
// shape is some other command's answer (or another unit's).
enum class AnswerFit : std::uint8_t {
    Fits,         // valid, RTN 00, INFO of the request's layout
    NotNormal,    // not a valid frame, or RTN other than 00
    WrongLength,  // INFO not of the layout's length (the identity answers: at least the
                  // characters read); an acknowledgement carries no INFO at all
    BadDigit,     // a character where the layout has a number is not a hex digit
};
AnswerFit JudgeAnswer(const LinkState& link);

// JudgeAnswer gives Fits.
bool AnswerFitsRequest(const LinkState& link);
bool AnswerFitsRequest();

// Whether the request in txFrame is answered with readings (a layout to decode), as
// opposed to a bare acknowledgement.
bool RequestHasLayout(const LinkState& link);
bool RequestHasLayout();

// Characters of the shortest answer that fits the request in txFrame: its layout's INFO
// (the identity answers may be longer), none for an acknowledgement.
int ShortestFittingAnswer(const LinkState& link);

// Caller holds the state's lock. An answer for which AnswerFitsRequest is false changes
// nothing.
void DecodeResponse(const LinkState& link, DeviceState& state);
void DecodeResponse();
