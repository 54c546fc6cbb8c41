// The page head the web UI applies at start; a page may add to it while shown.
//
// The Google Fonts links are kept for when a network is there, but they must not
// hold anything up: the faces are self-hosted (see styles/fonts.css), so the
// stylesheet is loaded as a non-blocking "print" sheet that switches itself on
// when it arrives. Offline it simply fails.
import type { UseHeadInput } from '@unhead/vue'

const FONTS_STYLESHEET_HOST = 'https://fonts.googleapis.com'
const FONTS_FILE_HOST = 'https://fonts.gstatic.com'
const FONTS_QUERY = 'family=Inter:wght@300;400;500;600;700&family=Outfit:wght@500;600;700;800;900&display=swap'

export const APP_TITLE = 'Moonbrick Video - Rurovadiz BYOK YouTube Intelligence'
export const APP_DESCRIPTION =
  'Unlimited BYOK YouTube competitor intelligence, Studio dock integration, and AI growth engine.'

function enableStylesheet(event: Event): void {
  const link = event.target as HTMLLinkElement | null
  if (link) link.media = 'all'
}

export const defaultHead: UseHeadInput = {
  title: APP_TITLE,
  // The entry document's own language. Held here too because the head manager
  // removes an attribute a page set once that page goes (the landing page sets
  // the language), which would leave every later page without one.
  htmlAttrs: { lang: 'en' },
  meta: [
    { charset: 'utf-8' },
    { name: 'viewport', content: 'width=device-width, initial-scale=1' },
    { name: 'description', content: APP_DESCRIPTION },
  ],
  link: [
    { rel: 'preconnect', href: FONTS_STYLESHEET_HOST },
    { rel: 'preconnect', href: FONTS_FILE_HOST, crossorigin: '' as const },
    {
      rel: 'stylesheet',
      href: `${FONTS_STYLESHEET_HOST}/css2?${FONTS_QUERY}`,
      media: 'print',
      onload: enableStylesheet,
    },
  ],
}
