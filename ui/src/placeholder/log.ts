// Stand-in for the API client's logger: the console only, nothing posted to the service.
export const log = {
  info(text: string) {
    console.info(text);
  },
  error(text: string) {
    console.error(text);
  },
};
