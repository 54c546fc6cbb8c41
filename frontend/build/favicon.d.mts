export declare const FAVICON_PATH: string
export declare function drawIcon(): Uint8Array
export declare function encodeIco(pixels: Uint8Array): Buffer
