/*
 * Builds the bytes a Telnet client sends to open a connection and set a remote serial line, and
 * takes the received bytes apart. Start marks the requests it makes as asked, and Negotiate later
 * reads those marks to tell an answer from a request of the far side. Feed moves one byte at a
 * time through states kept in the object, handing commands to Command and finished COM port blocks
 * to EndSubnegotiation. Nothing is sent from here: callers get the bytes and send them.
 */
#include "commport/Telnet.h"

namespace commport::telnet {

namespace {

bool WeAccept(std::uint8_t Option) {
  return Option == OptBinary || Option == OptSuppressGoAhead || Option == OptComPort;
}
bool HeMay(std::uint8_t Option) { return Option == OptBinary || Option == OptSuppressGoAhead; }

void Put(TBytes& Out, std::uint8_t Verb, std::uint8_t Option) {
  Out.push_back(IAC);
  Out.push_back(Verb);
  Out.push_back(Option);
}

// The value is escaped because a 255 in it would read as the start of a command. A rate of 65280
// has the bytes 0, 0, 255, 0 and goes out as 0, 0, 255, 255, 0 between the header and IAC SE.
void PutComPort(TBytes& Out, std::uint8_t Code, const TBytes& Value) {
  Out.insert(Out.end(), {IAC, SB, OptComPort, Code});
  Escape(Value.data(), Value.size(), Out);
  Out.insert(Out.end(), {IAC, SE});
}

// A subnegotiation longer than any the COM port option sends is cut short.
constexpr std::size_t MaxSubnegotiation = 64;
constexpr std::size_t MaxReplies = 32;

}  // namespace

void Escape(const std::uint8_t* Data, std::size_t Count, TBytes& Out) {
  for (std::size_t I = 0; I < Count; ++I) {
    Out.push_back(Data[I]);
    if (Data[I] == IAC) Out.push_back(IAC);
  }
}

TBytes ComPortSettings(const TLineSettings& S) {
  TBytes Out;
  const auto Rate = static_cast<std::uint32_t>(S.Rate);
  // Four bytes, highest first: 9600 goes as 0, 0, 37, 128.
  PutComPort(Out, SetBaudRate,
             {static_cast<std::uint8_t>(Rate >> 24), static_cast<std::uint8_t>(Rate >> 16),
              static_cast<std::uint8_t>(Rate >> 8), static_cast<std::uint8_t>(Rate)});
  PutComPort(Out, SetDataSize, {static_cast<std::uint8_t>(S.DataBits)});
  // 1 none, 2 odd, 3 even.
  PutComPort(Out, SetParity, {static_cast<std::uint8_t>(1 + static_cast<int>(S.Parity))});
  PutComPort(Out, SetStopSize, {static_cast<std::uint8_t>(S.StopBits)});
  return Out;
}

TBytes TTelnetClient::Start() {
  TBytes Out;
  for (const std::uint8_t Option : {OptComPort, OptBinary, OptSuppressGoAhead}) {
    Put(Out, WILL, Option);
    // Without this mark the far side's DO would look like a request of its own, and Negotiate
    // would send a second WILL.
    FOptions[Option].AskedUs = true;
  }
  for (const std::uint8_t Option : {OptBinary, OptSuppressGoAhead}) {
    Put(Out, DO, Option);
    FOptions[Option].AskedHim = true;
  }
  return Out;
}

void TTelnetClient::Feed(const std::uint8_t* In, std::size_t Count, TBytes& Data, TBytes& Reply) {
  for (std::size_t I = 0; I < Count; ++I) {
    const std::uint8_t B = In[I];
    switch (FState) {
      case TState::Data:
        if (B == IAC)
          FState = TState::Iac;
        else
          Data.push_back(B);
        break;
      case TState::Iac:
        Command(B, Data);
        break;
      case TState::Negotiate:
        Negotiate(FVerb, B, Reply);
        FState = TState::Data;
        break;
      case TState::SbOption:
        FSbOption = B;
        // The buffer is emptied at the start of a block, not at its end, so EndSubnegotiation can
        // still copy it.
        FSb.clear();
        FState = TState::SbData;
        break;
      case TState::SbData:
        if (B == IAC)
          FState = TState::SbIac;
        else if (FSb.size() < MaxSubnegotiation)
          FSb.push_back(B);
        break;
      case TState::SbIac:
        if (B == IAC) {
          // A doubled 255 inside a block stands for one byte of its value, and the block goes on.
          if (FSb.size() < MaxSubnegotiation) FSb.push_back(IAC);
          FState = TState::SbData;
          break;
        }
        // SE ends it; any other command ends it too, and is taken as one.
        EndSubnegotiation();
        if (B == SE)
          FState = TState::Data;
        else
          Command(B, Data);
        break;
    }
  }
}

void TTelnetClient::Command(std::uint8_t Byte, TBytes& Data) {
  // Data is the default next state, so a command that takes no further byte is finished here; the
  // branches below change it only where more has to follow.
  FState = TState::Data;
  if (Byte == IAC) {
    Data.push_back(IAC);
  } else if (Byte == DO || Byte == DONT || Byte == WILL || Byte == WONT) {
    FVerb = Byte;
    FState = TState::Negotiate;
  } else if (Byte == SB) {
    FState = TState::SbOption;
  }
  // Go-ahead, no-operation and the rest carry nothing for the line.
}

void TTelnetClient::EndSubnegotiation() {
  if (FSbOption != OptComPort || FSb.empty()) return;
  // Drops the oldest reply when the list is full, so the newest is always kept.
  if (FReplies.size() == MaxReplies) FReplies.erase(FReplies.begin());
  FReplies.push_back(FSb);
}

// Answers only what changes an option's state, so that two sides never
// answer each other's answers.
void TTelnetClient::Negotiate(std::uint8_t Verb, std::uint8_t Option, TBytes& Reply) {
  // Option can be any byte, and FOptions has 256 entries, so the index needs no check.
  TOption& O = FOptions[Option];
  switch (Verb) {
    case DO:
      if (!WeAccept(Option)) {
        Put(Reply, WONT, Option);
      } else if (!O.Us) {
        // After Start, a DO for option 44 finds AskedUs set: the option is switched on and nothing
        // is sent. Unasked, it gets a WILL; repeated, it finds Us already true and gets no answer.
        O.Us = true;
        if (!O.AskedUs) Put(Reply, WILL, Option);
      }
      O.AskedUs = false;
      if (Option == OptComPort) FComPort = TAnswer::Accepted;
      break;
    case DONT:
      if (O.AskedUs) {
        O.AskedUs = false;
      } else if (O.Us) {
        O.Us = false;
        Put(Reply, WONT, Option);
      }
      if (Option == OptComPort) FComPort = TAnswer::Refused;
      break;
    case WILL:
      // HeMay leaves out the COM port option, so a far side offering to use it itself gets DONT,
      // though its DO for the same option is accepted.
      if (!HeMay(Option)) {
        Put(Reply, DONT, Option);
      } else if (!O.Him) {
        O.Him = true;
        if (!O.AskedHim) Put(Reply, DO, Option);
      }
      O.AskedHim = false;
      break;
    case WONT:
      if (O.AskedHim) {
        O.AskedHim = false;
      } else if (O.Him) {
        O.Him = false;
        Put(Reply, DONT, Option);
      }
      break;
    default:
      break;
  }
}

}  // namespace commport::telnet
