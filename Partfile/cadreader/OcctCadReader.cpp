#include "OcctCadReader.h"

#include "CadMeshing.h"
#include "CadProgress.h"
#include "ReadContext.h"
#include "StepReferenceCheck.h"
#include "TextScanning.h"

#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Reader.hxx>
#include <Interface_Check.hxx>
#include <Interface_CheckIterator.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <Message_ProgressScope.hxx>
#include <STEPControl_Controller.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TopoDS_Shape.hxx>
#include <XSControl_WorkSession.hxx>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <streambuf>
#include <string>
#include <unistd.h>

namespace partfile
{
namespace
{
// The share of a read's progress that reading the bytes takes; OpenCASCADE's parse, transfer,
// tessellation and the merge share the rest.
constexpr double bytesShare = 0.05;
constexpr std::size_t chunkBytes = std::size_t(1) << 20;

// The translators' one-time set-up.
void initialiseTranslators()
{
  static bool done = false;
  if (!done)
  {
    STEPControl_Controller::Init();
    IGESControl_Controller::Init();
    done = true;
  }
}

// The file's first `size` bytes, read from its start with pread (the library's opener shares
// the offset), with progress up to bytesShare.
std::string readBytes(int fd, std::uint64_t size, ReadContext& context)
{
  std::string bytes(std::size_t(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, std::min(chunkBytes, bytes.size() - done), off_t(done));
    if (got < 0 && errno == EINTR)
    {
      continue;
    }
    if (got < 0)
    {
      throw FormatError(std::string("could not be read (") + std::strerror(errno) + ")");
    }
    if (got == 0)
    {
      break; // shrank since it was opened: read as it is
    }
    done += std::size_t(got);
    context.step(done, std::uint64_t(double(size) / bytesShare));
  }
  bytes.resize(done);
  return bytes;
}

// A read-only stream over bytes in memory, so that the STEP parser reads them without a copy.
class MemoryBuffer : public std::streambuf
{
public:
  explicit MemoryBuffer(std::string& bytes)
  {
    setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
  }

protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode) override
  {
    char* const from = direction == std::ios_base::beg   ? eback()
                       : direction == std::ios_base::cur ? gptr()
                                                         : egptr();
    const off_type target = (from - eback()) + offset;
    if (target < 0 || target > egptr() - eback())
    {
      return pos_type(off_type(-1));
    }
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode mode) override
  {
    return seekoff(off_type(position), std::ios_base::beg, mode);
  }
};

// Keeps what OpenCASCADE reports while a file is read: its reasons go into the read's message
// rather than to the process's standard output.
class CollectingPrinter : public Message_Printer
{
public:
  std::string firstFailure() const { return failure; }

protected:
  void send(const TCollection_AsciiString& text, const Message_Gravity gravity) const override
  {
    if (gravity >= Message_Alarm && failure.empty())
    {
      failure = text.ToCString();
    }
  }

private:
  mutable std::string failure;
};

// One read's hold on OpenCASCADE's process-wide state: the default messenger prints to the
// collector alone, and the target length unit is the millimetre. Both are restored when the
// read is done, so that reads one after the other in a process start alike.
class OcctSession
{
public:
  OcctSession() : messenger(Message::DefaultMessenger()), printer(new CollectingPrinter)
  {
    saved = messenger->Printers();
    messenger->ChangePrinters().Clear();
    messenger->AddPrinter(printer);
  }
  ~OcctSession()
  {
    messenger->ChangePrinters() = saved;
    if (!unit.empty())
    {
      Interface_Static::SetCVal("xstep.cascade.unit", unit.c_str());
    }
  }
  OcctSession(const OcctSession&) = delete;
  OcctSession& operator=(const OcctSession&) = delete;

  // After the translator's controller is initialised (the reader's constructor), which defines
  // the setting and may reset it.
  void useMillimetres()
  {
    const char* current = Interface_Static::CVal("xstep.cascade.unit");
    unit = current ? current : "";
    if (!Interface_Static::SetCVal("xstep.cascade.unit", "MM"))
    {
      throw FormatError("could not be read: OpenCASCADE does not take millimetres as its unit");
    }
  }

  std::string reason() const { return printer->firstFailure(); }

private:
  Handle(Message_Messenger) messenger;
  Handle(CollectingPrinter) printer;
  Message_SequenceOfPrinters saved;
  std::string unit;
};

// OpenCASCADE's text for a message: without its banner of stars and its "ERR <part> :"
// prefix, cut to an excerpt.
std::string tidy(std::string text)
{
  const auto decoration = [](unsigned char c) { return c == '*' || std::isspace(c); };
  while (!text.empty() && decoration(text.back()))
  {
    text.pop_back();
  }
  std::size_t start = 0;
  while (start < text.size() && decoration(text[start]))
  {
    ++start;
  }
  text.erase(0, start);
  if (text.rfind("ERR ", 0) == 0)
  {
    const std::size_t colon = text.find(" : ");
    if (colon != std::string::npos && colon < 40)
    {
      text.erase(0, colon + 3);
    }
  }
  return excerpt(text);
}

// The first fault the parser recorded in the model, or the first failure it reported.
std::string loadFailure(XSControl_Reader& reader, const OcctSession& session)
{
  const Handle(XSControl_WorkSession) work = reader.WS();
  if (!work.IsNull() && !work->Model().IsNull())
  {
    Interface_CheckIterator checks = work->ModelCheckList(Standard_False);
    for (checks.Start(); checks.More(); checks.Next())
    {
      const Handle(Interface_Check)& check = checks.Value();
      for (Standard_Integer i = 1; i <= check->NbFails(); ++i)
      {
        const std::string text = check->CFail(i);
        if (text.find("DATA NOT AVAILABLE") == std::string::npos)
        {
          return tidy(text);
        }
      }
    }
  }
  return tidy(session.reason());
}

std::string withReason(const std::string& what, const std::string& reason)
{
  return reason.empty() ? what : what + ": " + reason;
}

// Checks the parse, transfers the roots into one shape (in millimetres) and throws FormatError
// with OpenCASCADE's reason when there is none.
TopoDS_Shape transfer(XSControl_Reader& reader, IFSelect_ReturnStatus status,
                      const OcctSession& session, const char* format, ReadContext& context,
                      const Message_ProgressRange& progress)
{
  context.checkCancel();
  const std::string fault = loadFailure(reader, session);
  if (status != IFSelect_RetDone || !fault.empty())
  {
    throw FormatError(withReason(std::string("OpenCASCADE could not parse it as ") + format,
                                 fault.empty() ? "no reason given" : fault));
  }
  if (reader.NbRootsForTransfer() == 0)
  {
    throw FormatError(std::string("holds no shape: OpenCASCADE found nothing to transfer in its ") +
                      format + " data");
  }
  reader.TransferRoots(progress);
  context.checkCancel();
  TopoDS_Shape shape = reader.OneShape();
  if (shape.IsNull())
  {
    throw FormatError(withReason("holds no shape: OpenCASCADE transferred none of its roots",
                                 tidy(session.reason())));
  }
  return shape;
}

// Runs the OpenCASCADE part of a read, whose exceptions are no std::exception: its failures
// become FormatError, its exhausted memory std::bad_alloc; the library's own pass unchanged.
template <typename Work> Mesh guardedOcct(Work work)
{
  try
  {
    return work();
  }
  catch (const Standard_OutOfMemory&)
  {
    throw std::bad_alloc();
  }
  catch (const Standard_Failure& failure)
  {
    const char* text = failure.GetMessageString();
    throw FormatError(
        withReason(std::string("OpenCASCADE failed on it (") + failure.DynamicType()->Name() + ")",
                   tidy(text ? text : "")));
  }
}

// The progress of the OpenCASCADE part: the transfer takes 40%, the tessellation the rest.
constexpr double transferSteps = 4;
constexpr double meshSteps = 6;
} // namespace

Mesh readOcctCad(CadFormat format, int fd, std::uint64_t bytes, ReadContext& context)
{
  if (format == CadFormat::step)
  {
    std::string text = readBytes(fd, bytes, context);
    CadProgress indicator(context, bytesShare);
    return guardedOcct(
        [&]
        {
          Message_ProgressScope scope(indicator.Start(), "Reading STEP", transferSteps + meshSteps);
          TopoDS_Shape shape;
          {
            checkStepReferences(text);
            initialiseTranslators();
            OcctSession session;
            STEPControl_Reader reader;
            session.useMillimetres();
            MemoryBuffer buffer(text);
            std::istream stream(&buffer);
            const IFSelect_ReturnStatus status = reader.ReadStream("", stream);
            shape = transfer(reader, status, session, "STEP", context, scope.Next(transferSteps));
          }
          std::string().swap(text);
          return meshShape(shape, context, scope.Next(meshSteps));
        });
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  CadProgress indicator(context, 0);
  return guardedOcct(
      [&]
      {
        Message_ProgressScope scope(indicator.Start(), "Reading IGES", transferSteps + meshSteps);
        TopoDS_Shape shape;
        {
          initialiseTranslators();
          OcctSession session;
          IGESControl_Reader reader;
          session.useMillimetres();
          const IFSelect_ReturnStatus status = reader.ReadFile(path.c_str());
          shape = transfer(reader, status, session, "IGES", context, scope.Next(transferSteps));
        }
        return meshShape(shape, context, scope.Next(meshSteps));
      });
}
} // namespace partfile
