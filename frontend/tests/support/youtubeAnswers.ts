// Small builders of YouTube Data API v3 answers, in the resources' own shape,
// and of the exact request URLs the client is expected to send.
import type { Route } from './fakeFetch'

export const ROOT = 'https://www.googleapis.com'
export const KEY = 'KEY-1'

export const url = {
  search: (q: string, publishedAfter?: string) =>
    `${ROOT}/youtube/v3/search?part=snippet&type=video&q=${encodeURIComponent(q)}&maxResults=50${publishedAfter ? `&publishedAfter=${encodeURIComponent(publishedAfter)}` : ''}&key=${KEY}`,
  searchStats: (ids: string[]) => `${ROOT}/youtube/v3/videos?part=statistics,snippet&id=${ids.join(',')}&key=${KEY}`,
  channelBatch: (ids: string[]) => `${ROOT}/youtube/v3/channels?part=contentDetails,snippet,statistics&id=${ids.join(',')}&key=${KEY}`,
  auditUploads: (playlist: string) => `${ROOT}/youtube/v3/playlistItems?part=snippet&playlistId=${playlist}&maxResults=20&key=${KEY}`,
  auditUploadViews: (ids: string[]) => `${ROOT}/youtube/v3/videos?part=statistics&id=${ids.join(',')}&key=${KEY}`,
  scanUploads: (playlist: string) => `${ROOT}/youtube/v3/playlistItems?part=snippet&playlistId=${playlist}&maxResults=50&key=${KEY}`,
  scanStats: (ids: string[]) => `${ROOT}/youtube/v3/videos?part=statistics,snippet&id=${ids.join(',')}&key=${KEY}`,
  handle: (handle: string) => `${ROOT}/youtube/v3/channels?part=id&forHandle=${encodeURIComponent(handle)}&key=${KEY}`,
  singleVideo: (id: string) => `${ROOT}/youtube/v3/videos?part=snippet,statistics&id=${id}&key=${KEY}`,
  creatorChannel: (id: string) => `${ROOT}/youtube/v3/channels?part=snippet,contentDetails,statistics&id=${id}&key=${KEY}`,
  creatorUploads: (playlist: string) => `${ROOT}/youtube/v3/playlistItems?part=snippet,contentDetails&playlistId=${playlist}&maxResults=20&key=${KEY}`,
  creatorStats: (ids: string[]) => `${ROOT}/youtube/v3/videos?part=snippet,statistics&id=${ids.join(',')}&key=${KEY}`,
}

export const ok = (body: unknown): Route => ({ status: 200, body })

export function list(kind: string, items: unknown[]): unknown {
  return { kind: `youtube#${kind}ListResponse`, etag: 'etag', pageInfo: { totalResults: items.length, resultsPerPage: items.length }, items }
}

export function searchItem(videoId: string, channelId: string): unknown {
  return {
    kind: 'youtube#searchResult',
    etag: 'e',
    id: { kind: 'youtube#video', videoId },
    snippet: { channelId, channelTitle: `Channel ${channelId}`, title: `Result ${videoId}`, liveBroadcastContent: 'none' },
  }
}

export interface VideoFields {
  title?: string
  channelTitle?: string
  publishedAt?: string
  thumbnails?: Record<string, { url: string }>
  viewCount?: string
}

export function videoItem(id: string, channelId: string, views: number | undefined, fields: VideoFields = {}): unknown {
  return {
    kind: 'youtube#video',
    etag: 'e',
    id,
    snippet: {
      publishedAt: fields.publishedAt ?? '2026-06-01T10:00:00Z',
      channelId,
      title: fields.title ?? `Video ${id}`,
      thumbnails: fields.thumbnails ?? {
        default: { url: `https://i.ytimg.com/vi/${id}/default.jpg` },
        medium: { url: `https://i.ytimg.com/vi/${id}/mqdefault.jpg` },
        high: { url: `https://i.ytimg.com/vi/${id}/hqdefault.jpg` },
      },
      channelTitle: fields.channelTitle ?? `Channel ${channelId}`,
      liveBroadcastContent: 'none',
    },
    statistics: views === undefined ? { likeCount: '1' } : { viewCount: fields.viewCount ?? String(views), likeCount: '1' },
  }
}

export function viewsItem(id: string, views: number): unknown {
  return { kind: 'youtube#video', etag: 'e', id, statistics: { viewCount: String(views), likeCount: '0' } }
}

/** A channel resource; a null title leaves the title out. */
export function channelItem(id: string, uploads: string | undefined, subscriberCount?: string, title: string | null = `Channel ${id}`): unknown {
  return {
    kind: 'youtube#channel',
    etag: 'e',
    id,
    snippet: title === null ? { description: '' } : { title, description: '' },
    contentDetails: { relatedPlaylists: uploads === undefined ? { likes: '' } : { likes: '', uploads } },
    statistics: subscriberCount === undefined ? { viewCount: '1', hiddenSubscriberCount: true } : { viewCount: '1', subscriberCount, hiddenSubscriberCount: false },
  }
}

export function playlistItem(videoId: string, withContentDetails = false): unknown {
  return {
    kind: 'youtube#playlistItem',
    etag: 'e',
    id: `PLI${videoId}`,
    snippet: { title: `Upload ${videoId}`, resourceId: { kind: 'youtube#video', videoId }, position: 0 },
    ...(withContentDetails ? { contentDetails: { videoId, videoPublishedAt: '2026-06-01T10:00:00Z' } } : {}),
  }
}
