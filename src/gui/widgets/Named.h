#pragma once

#include <QObject>

// Gives a new control the name that tests and accessibility tools find it
// by, and hands it back for the caller to keep.
template <class Object> Object* Named(Object* object, const char* name)
{
    object->setObjectName(name);
    return object;
}
