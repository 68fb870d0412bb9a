/*
 * Runs a VTK algorithm with observers on its error events, which takes the place of VTK's
 * printing, and returns the first error as plain text.
 */
#include "QuietUpdate.h"

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkExecutive.h>
#include <vtkNew.h>

namespace scenovis
{

namespace
{

void keepFirst(vtkObject*, unsigned long, void* client, void* call)
{
  std::string message = call ? static_cast<const char*>(call) : "";
  // In "vtkPLYReader (0x55d0): Bad file" the text after "): " is kept, here "Bad file"; a message
  // without that mark stays whole.
  const auto start = message.find("): ");
  message = start == std::string::npos ? message : message.substr(start + 3);
  while (!message.empty() && message.back() == '\n')
  {
    message.pop_back();
  }
  auto* kept = static_cast<std::string*>(client);
  // An empty string means success to the caller, so an error without text still needs words.
  if (kept->empty())
  {
    *kept = message.empty() ? "unknown error" : message;
  }
}

void ignore(vtkObject*, unsigned long, void*, void*) {}

} // namespace

std::string updateQuietly(vtkAlgorithm* reader)
{
  std::string error;
  vtkNew<vtkCallbackCommand> keeper;
  keeper->SetCallback(keepFirst);
  keeper->SetClientData(&error);
  const unsigned long tag = reader->AddObserver(vtkCommand::ErrorEvent, keeper);
  vtkNew<vtkCallbackCommand> silence;
  silence->SetCallback(ignore);
  vtkExecutive* executive = reader->GetExecutive();
  const unsigned long executiveTag = executive->AddObserver(vtkCommand::ErrorEvent, silence);
  reader->Update();
  reader->RemoveObserver(tag);
  executive->RemoveObserver(executiveTag);
  return error;
}

} // namespace scenovis
