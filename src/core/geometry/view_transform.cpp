/*
 * Holds a view's matrix and signals only when a different matrix is set.
 */
#include "core/geometry/view_transform.h"

namespace ballotra::geometry {

void ViewTransform::setTransform(const QTransform &transform) {
    if (transform == transform_) {
        return;
    }
    transform_ = transform;
    emit transformChanged(transform_);
}

} // namespace ballotra::geometry
