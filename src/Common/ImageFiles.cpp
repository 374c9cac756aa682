#include "ImageFiles.h"

ImageFiles::ImageFiles() = default;
ImageFiles::~ImageFiles() = default;
