// Answers of the YouTube Data API v3 for a keyword audit, in the service's own
// shape (search, videos, channels, playlistItems), for browser tests and
// screenshots. A niche has a few channels and up to 50 search results; the
// titles include the awkward cases a real niche has: very long titles, a video
// with 0 views, a channel without any avatar picture.
import type { Route } from 'playwright-core'

export interface NicheFixture {
  channels: { id: string; title: string; subscribers: string | null; uploadViews: number[]; avatar: boolean }[]
  videos: { id: string; title: string; channelIndex: number; views: number; daysAgo: number }[]
}

const LONG_TITLE =
  'I Tried Every Single Productivity System For 365 Days Straight And Here Is The Brutally Honest Truth About What Actually Works (Full Breakdown With Data)'

/** A niche of `count` search results over four channels. */
export function buildNicheFixture(count = 50): NicheFixture {
  const channels = [
    { id: 'UCaaaaaaaaaaaaaaaaaaaaa1', title: 'Deep Work Daily', subscribers: '1234567', uploadViews: [12_000, 20_000, 25_000, 30_000, 41_000], avatar: true },
    { id: 'UCbbbbbbbbbbbbbbbbbbbbb2', title: 'The Extremely Long Named Productivity & Focus Channel Collective', subscribers: '98500', uploadViews: [5_000, 8_000, 9_000], avatar: false },
    { id: 'UCccccccccccccccccccccc3', title: 'Notion Nerd', subscribers: null, uploadViews: [100_000, 150_000, 220_000], avatar: true },
    { id: 'UCddddddddddddddddddddd4', title: 'Calm Studio', subscribers: '4100', uploadViews: [2_000, 3_000], avatar: false },
  ]
  const videos = Array.from({ length: count }, (_, i) => {
    const channelIndex = i % channels.length
    const views = i === 3 ? 0 : Math.round(250_000 / (1 + i * 0.35)) + (i % 7) * 1_300
    const title = i === 1 ? LONG_TITLE : i === 3 ? 'Nobody Watched This One (0 views, honest)' : `Productivity Outlier #${i + 1}: ${['Time Blocking', 'Deep Work', 'Second Brain', 'Pomodoro', 'Morning Routine'][i % 5]}`
    return { id: `vid${String(i).padStart(8, '0')}`, title, channelIndex, views, daysAgo: 2 + i * 3 }
  })
  return { channels, videos }
}

function thumbnails(url: string) {
  return { default: { url }, medium: { url }, high: { url } }
}

const day = 86_400_000

/** JSON body for one YouTube request of a keyword audit, or null for a request this fixture does not answer. */
export function answerYouTube(fixture: NicheFixture, url: URL, now = Date.now()): unknown {
  const path = url.pathname
  const ids = (url.searchParams.get('id') ?? '').split(',').filter(Boolean)
  if (path.endsWith('/search')) {
    return {
      kind: 'youtube#searchListResponse',
      items: fixture.videos.map((v) => ({
        id: { kind: 'youtube#video', videoId: v.id },
        snippet: { channelId: fixture.channels[v.channelIndex]!.id, title: v.title },
      })),
    }
  }
  if (path.endsWith('/videos')) {
    const items = ids.flatMap((id) => {
      const video = fixture.videos.find((v) => v.id === id)
      if (video) {
        const channel = fixture.channels[video.channelIndex]!
        return [
          {
            id,
            snippet: {
              title: video.title,
              channelId: channel.id,
              channelTitle: channel.title,
              publishedAt: new Date(now - video.daysAgo * day).toISOString(),
              thumbnails: thumbnails(`https://i.ytimg.com/vi/${id}/mqdefault.jpg`),
            },
            statistics: { viewCount: String(video.views) },
          },
        ]
      }
      const upload = /^up(\d)x(\d+)$/.exec(id)
      if (upload) {
        const channel = fixture.channels[Number(upload[1])]!
        return [{ id, statistics: { viewCount: String(channel.uploadViews[Number(upload[2])] ?? 0) } }]
      }
      return []
    })
    return { kind: 'youtube#videoListResponse', items }
  }
  if (path.endsWith('/channels')) {
    const items = fixture.channels
      .map((c, index) => ({ c, index }))
      .filter(({ c }) => ids.includes(c.id))
      .map(({ c, index }) => ({
        id: c.id,
        snippet: { title: c.title, ...(c.avatar ? { thumbnails: thumbnails(`https://yt3.ggpht.com/avatar-${index}.jpg`) } : {}) },
        contentDetails: { relatedPlaylists: { uploads: `UU${c.id.slice(2)}` } },
        statistics: c.subscribers === null ? { hiddenSubscriberCount: true } : { subscriberCount: c.subscribers },
      }))
    return { kind: 'youtube#channelListResponse', items }
  }
  if (path.endsWith('/playlistItems')) {
    const playlist = url.searchParams.get('playlistId') ?? ''
    const index = fixture.channels.findIndex((c) => `UU${c.id.slice(2)}` === playlist)
    if (index === -1) return { items: [] }
    return {
      kind: 'youtube#playlistItemListResponse',
      items: fixture.channels[index]!.uploadViews.map((_, n) => ({
        snippet: { title: `Upload ${n}`, resourceId: { kind: 'youtube#video', videoId: `up${index}x${n}` } },
        contentDetails: { videoId: `up${index}x${n}` },
      })),
    }
  }
  return null
}

/** A route handler answering the YouTube API from `fixture`, counting requests by path into `seen`. */
export function youtubeRoute(fixture: NicheFixture, seen: string[]) {
  return async (route: Route): Promise<void> => {
    const url = new URL(route.request().url())
    seen.push(url.pathname + url.search)
    const body = answerYouTube(fixture, url)
    if (body === null) return route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":{"code":404,"message":"Not found"}}' })
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) })
  }
}

/** A 16:9 picture for an image request, its colour from the address, so screenshots show thumbnails without the network. */
export function placeholderImage(address: string): string {
  let hash = 0
  for (const ch of address) hash = (hash * 31 + ch.charCodeAt(0)) >>> 0
  const hue = hash % 360
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,45%)"/>` +
    `<stop offset="1" stop-color="hsl(${(hue + 60) % 360},70%,25%)"/></linearGradient></defs>` +
    `<rect width="320" height="180" fill="url(#g)"/><circle cx="240" cy="90" r="46" fill="rgba(255,255,255,.25)"/></svg>`
  )
}
