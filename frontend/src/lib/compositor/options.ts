// What the compositor reads from the studio: the thumbnail store's render options.
export type { ThumbnailRenderOptions as CompositorOptions } from '../thumbnailTypes'
