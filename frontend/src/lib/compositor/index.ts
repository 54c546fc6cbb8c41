// The thumbnail compositor: pure layout (palette, cover, title, layers) and
// the canvas layer (paint, draw) that interprets it.
export type { CompositorOptions } from './options'
export { drawThumbnail, coverDraw, sharedPictureCache, type ThumbnailCanvas } from './draw'
export { createPictureCache, type PictureCache, type PictureDecoder, type DecodedPicture } from './pictures'
export { composeThumbnail } from './layers'
export { thumbnailFileName, downloadTitle, downloadCanvasPng } from './fileName'
