#pragma once

#include <string>

class vtkAlgorithm;

/// Updates `reader` (its input already set) with its error reports, and its executive's
/// "returned failure" dump, kept from VTK's output window. Returns the message text of the first
/// error the reader reported (without VTK's "ERROR: In file, line" preamble), or an empty string
/// when it reported none. Used where one of the viewer's readers runs one of VTK's inside it and
/// reports that reader's failure as its own.
std::string updateQuietly(vtkAlgorithm* reader);
