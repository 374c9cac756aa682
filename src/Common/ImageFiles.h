// The image set of one update run. (Placeholder: the folder listing, the name
// match and the loading come with the image set work.)
#ifndef IMAGEFILES_H
#define IMAGEFILES_H

class ImageFiles {
public:
    ImageFiles();
    virtual ~ImageFiles();
};

#endif
