#pragma once

#include <vtkAOSDataArrayTemplate.h>
#include <vtkType.h>

#include <cstddef>

namespace scenovis
{

/// Memory for `bytes` in a mapping of its own, 2 MiB aligned and advised for huge pages; null
/// when that does not pay (small sizes, other systems). Released with freeBulkBytes only.
void* allocateBulkBytes(std::size_t bytes);

/// Releases what allocateBulkBytes returned (null is ignored).
void freeBulkBytes(void* memory);

/// Sizes `array` to `count` values (left uninitialised) and returns their storage. Large arrays
/// get memory that Linux may back with 2 MiB pages: filling a fresh array of tens of megabytes
/// is otherwise dominated by one page fault per 4 KiB. The array frees it as its own (resizing
/// moves it to malloc's memory, as VTK does with memory of a foreign free function).
template <typename T> T* allocateBulk(vtkAOSDataArrayTemplate<T>* array, vtkIdType count)
{
  void* memory = allocateBulkBytes(std::size_t(count) * sizeof(T));
  if (!memory)
  {
    array->SetNumberOfValues(count);
  }
  else
  {
    array->SetArray(static_cast<T*>(memory), count, 0,
                    vtkAbstractArray::VTK_DATA_ARRAY_USER_DEFINED);
    array->SetArrayFreeFunction(freeBulkBytes);
  }
  return array->GetPointer(0);
}

} // namespace scenovis
